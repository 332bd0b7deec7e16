/*
 * Pairs charges with folio entries one to one and lists what does not agree. The constructor does
 * all the work: it runs four pairing passes over shared index tables, then reads those tables to
 * name the differences. Each pass collects fitting candidates among what earlier passes left free,
 * sorts them by time apart and takes them greedily. Results are copied out, so the accessors do
 * not depend on the input lists, which are held by reference.
 */
#include "FolioReconciliation.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace
{
// Signed, positive when b is later. Across midnight the day term carries it: 23:59:59.5 to
// 00:00:00.2 gives 86,400,000,000 + 200,000 - 86,399,500,000 = 700,000.
long long microsBetween(const DateTime& a, const DateTime& b)
{
    const long long days = b.date().toJulianDay() - a.date().toJulianDay();
    return days * 86'400'000'000LL + b.time().micros() - a.time().micros();
}

QString trimmed(const Text& text)
{
    return text.value_or(QString()).trimmed();
}

// A charge or entry without a time is never within a second of anything.
std::optional<long long> distance(const AuditedCall& charge, const FolioEntry& entry)
{
    if (!charge.postedAt || !entry.expenseTime)
        return std::nullopt;
    return std::llabs(microsBetween(*charge.postedAt, *entry.expenseTime));
}

// Two absent amounts agree; an absent one against a present one, even zero, does not.
bool sameAmount(const AuditedCall& charge, const FolioEntry& entry)
{
    return charge.teltotal.has_value() == entry.expenditure.has_value() &&
           (!charge.teltotal || *charge.teltotal == *entry.expenditure);
}
} // namespace

QString FolioDifference::kindText(FolioDifferenceKind kind)
{
    switch (kind) {
    case FolioDifferenceKind::EntryMissing:
        return QStringLiteral("消费记录缺失");
    case FolioDifferenceKind::AmountDiffers:
        return QStringLiteral("金额不符");
    case FolioDifferenceKind::AccountDiffers:
        return QStringLiteral("账户不符");
    case FolioDifferenceKind::TimeDiffers:
        return QStringLiteral("时间不符");
    case FolioDifferenceKind::NotWritten:
        return QStringLiteral("非本程序写入");
    }
    return {};
}

FolioReconciliation::FolioReconciliation(const QList<AuditedCall>& charges, qsizetype audited,
                                         const QList<FolioEntry>& entries, const DateTime& from,
                                         const DateTime& to)
    : m_charges(charges), m_entries(entries), m_entryOf(charges.size(), -1),
      m_entryUsed(entries.size(), false)
{
    // Strictest first, because a pair once made is never undone: a looser pass run earlier could
    // take an entry that matches another charge exactly.
    for (Pass pass : {Pass::Same, Pass::Amount, Pass::Account, Pass::Time})
        pair(pass);
    // Charges from `audited` on were paired above but are not reported.
    for (qsizetype c = 0; c < audited; ++c) {
        const AuditedCall& charge = m_charges[c];
        const int e = m_entryOf[c];
        if (e < 0) {
            m_differences.append({FolioDifferenceKind::EntryMissing, charge, std::nullopt});
            continue;
        }
        const FolioEntry& entry = m_entries[e];
        m_entryOfCharge.insert(charge.id, entry);
        // Each pass relaxes one property at most, so a pair has no more than one difference to
        // name. A missing time counts as one microsecond over the tolerance, hence as a changed
        // time.
        if (!sameAmount(charge, entry))
            m_differences.append({FolioDifferenceKind::AmountDiffers, charge, entry});
        else if (trimmed(charge.acno) != trimmed(entry.acno))
            m_differences.append({FolioDifferenceKind::AccountDiffers, charge, entry});
        else if (distance(charge, entry).value_or(SameMomentMicros + 1) > SameMomentMicros)
            m_differences.append({FolioDifferenceKind::TimeDiffers, charge, entry});
    }
    // The period is half-open: an entry exactly at `to` is left out, as is one without a time.
    for (qsizetype e = 0; e < m_entries.size(); ++e) {
        const FolioEntry& entry = m_entries[e];
        if (!m_entryUsed[e] && entry.expenseTime && *entry.expenseTime >= from && *entry.expenseTime < to)
            m_differences.append({FolioDifferenceKind::NotWritten, std::nullopt, entry});
    }
}

bool FolioReconciliation::fits(Pass pass, const AuditedCall& charge, const FolioEntry& entry) const
{
    const bool sameAccount = trimmed(charge.acno) == trimmed(entry.acno);
    const std::optional<long long> apart = distance(charge, entry);
    const bool sameMoment = apart && *apart <= SameMomentMicros;
    switch (pass) {
    case Pass::Same:
        return sameAccount && sameMoment && sameAmount(charge, entry);
    case Pass::Amount:
        return sameAccount && sameMoment;
    case Pass::Account:
        return sameMoment && sameAmount(charge, entry);
    case Pass::Time:
        return sameAccount && sameAmount(charge, entry);
    }
    return false;
}

// Candidates are sought among the entries of the charge's account, or of its moment for a
// changed account: a day's entries are never set against a day's charges all with all.
void FolioReconciliation::pair(Pass pass)
{
    struct Candidate {
        long long apart;
        int charge;
        int entry;
    };
    // Rebuilt in each pass, so entries already taken drop out of the search.
    QHash<QString, QList<int>> entriesOfAccount;
    QList<int> byTime;
    for (int e = 0; e < int(m_entries.size()); ++e) {
        if (m_entryUsed[e])
            continue;
        entriesOfAccount[trimmed(m_entries[e].acno)] << e;
        if (m_entries[e].expenseTime)
            byTime << e;
    }
    std::sort(byTime.begin(), byTime.end(),
              [&](int a, int b) { return *m_entries[a].expenseTime < *m_entries[b].expenseTime; });
    QList<Candidate> candidates;
    const auto consider = [&](int c, int e) {
        // Without both times the distance is unknown, so the candidate sorts behind those with a
        // measured one; only the Time pass can admit it.
        if (fits(pass, m_charges[c], m_entries[e]))
            candidates.append({distance(m_charges[c], m_entries[e]).value_or(LLONG_MAX), c, e});
    };
    for (int c = 0; c < int(m_charges.size()); ++c) {
        if (m_entryOf[c] >= 0)
            continue;
        const AuditedCall& charge = m_charges[c];
        if (pass != Pass::Account) {
            for (int e : entriesOfAccount.value(trimmed(charge.acno)))
                consider(c, e);
            continue;
        }
        if (!charge.postedAt)
            continue;
        // Finds the first entry no more than a second before the charge, which relies on byTime
        // being sorted. For a charge at 10:00:05 the scan starts at 10:00:04 and ends after
        // 10:00:06.
        auto it =
            std::lower_bound(byTime.begin(), byTime.end(), *charge.postedAt, [&](int e, const DateTime& t) {
                return microsBetween(*m_entries[e].expenseTime, t) > SameMomentMicros;
            });
        for (; it != byTime.end() &&
               microsBetween(*charge.postedAt, *m_entries[*it].expenseTime) <= SameMomentMicros;
             ++it)
            consider(c, *it);
    }
    // Equal distances go to the charge listed first, and the stable sort keeps one charge's tied
    // entries in the order found, so the same input gives the same pairs.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.apart != b.apart ? a.apart < b.apart : a.charge < b.charge;
    });
    // A candidate is dropped once either side is taken by a nearer one.
    for (const Candidate& k : std::as_const(candidates)) {
        if (m_entryOf[k.charge] >= 0 || m_entryUsed[k.entry])
            continue;
        m_entryOf[k.charge] = k.entry;
        m_entryUsed[k.entry] = true;
    }
}
