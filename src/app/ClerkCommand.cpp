#include "ClerkCommand.h"

#include "CommandHelp.h"
#include "DatabaseUrl.h"
#include "StreamNotice.h"
#include "database/DataObject.h"
#include "database/HotelDb.h"
#include "database/Schema.h"
#include "database/Sqlca.h"
#include "posting/ChargeStateNames.h"
#include "sheet/TelSheet.h"

#include <QCommandLineParser>
#include <QHash>
#include <algorithm>
#include <cstdio>

namespace
{
constexpr int ListLimit = 10000;
const QString Synopsis = QStringLiteral("clerk (list [--all] | post ID...) [--db URL]");

void printError(const QString& text)
{
    std::fprintf(stderr, "hotel-tel clerk: %s\n", text.toUtf8().constData());
}

void printLine(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
}

QString callText(const CallValues& call, const char* column)
{
    return call.value(DataObjects::d_tel().indexOf(QString::fromLatin1(column))).display().trimmed();
}

// At least two decimals, as the window shows amounts, more only where the amount has them.
QString amountText(const CallValues& call)
{
    const Value& amount = call.value(DataObjects::d_tel().indexOf(QStringLiteral("teltotal")));
    const Dec d = amount.toDecimal();
    if (!d)
        return amount.display().trimmed();
    const QString plain = d->toString();
    const qsizetype point = plain.indexOf(u'.');
    return d->toString(std::max(2, point < 0 ? 0 : int(plain.size() - point - 1)));
}

// A field of a tab-separated line: a reason with the database's words may hold line ends.
QString field(const QString& text)
{
    QString flat = text;
    flat.replace(u'\t', u' ').replace(u'\r', u' ').replace(u'\n', u' ');
    return flat.trimmed();
}

QString reasonOf(const ChargeState& charge)
{
    const QString reason = charge.reason.value_or(QString()).trimmed();
    if (charge.state == HotelDb::pendingState() && reason.isEmpty())
        return QStringLiteral("尚未计费");
    return reason.isEmpty() ? ChargeStateNames::nameOf(charge.state) : reason;
}

bool connectReady(Sqlca& sqlca, const QString& dbOption)
{
    if (!DatabaseUrl::connect(sqlca, dbOption, printError))
        return false;
    if (const QStringList missing = Schema::missing(sqlca); !missing.isEmpty()) {
        printError(QStringLiteral("%1 lacks %2: run `hotel-tel init-db` first")
                       .arg(sqlca.displayUrl(), missing.join(QStringLiteral(", "))));
        return false;
    }
    return true;
}

int list(const QString& dbOption, bool all)
{
    Sqlca sqlca;
    if (!connectReady(sqlca, dbOption))
        return ClerkCommand::Failed;
    HotelDb db(sqlca);
    QStringList states = ChargeStateNames::waitingStates();
    if (all)
        states << HotelDb::notChargedState();
    QList<LedgerCall> calls;
    if (db.callsInStates(states, ListLimit, calls) != Sqlca::Ok) {
        printError(QStringLiteral("could not read the ledger: %1").arg(sqlca.sqlerrtext()));
        return ClerkCommand::Failed;
    }
    printLine(QStringLiteral("id\t计费状态\t房间\t分机\t日期\t时间\t被叫号码\t金额\t账户\t原因"));
    QHash<QString, int> byState;
    for (const LedgerCall& c : std::as_const(calls)) {
        ++byState[c.charge.state];
        printLine(QStringList{c.id, ChargeStateNames::nameOf(c.charge.state),
                              c.charge.room.value_or(QString()).trimmed(), callText(c.call, "telno"),
                              callText(c.call, "teldate"), callText(c.call, "teltime"),
                              field(callText(c.call, "telsno")), amountText(c.call),
                              c.charge.acno.value_or(QString()).trimmed(), field(reasonOf(c.charge))}
                      .join(u'\t'));
    }
    QStringList counts;
    for (const QString& state : std::as_const(states))
        counts << QStringLiteral("%1 %2").arg(ChargeStateNames::nameOf(state)).arg(byState.value(state));
    std::fflush(stdout);
    std::fprintf(stderr,
                 "hotel-tel clerk: %lld calls (%s)%s; post chosen ones with `hotel-tel clerk post ID...`\n",
                 static_cast<long long>(calls.size()), counts.join(QStringLiteral(", ")).toUtf8().constData(),
                 calls.size() >= ListLimit ? ", the newest listed" : "");
    return ClerkCommand::Done;
}

QString outcomeLine(const QString& id, const std::optional<ChargeState>& before, const ChargeState& after)
{
    const QString acno = after.acno.value_or(QString()).trimmed();
    const QString room = after.room.value_or(QString()).trimmed();
    if (before && before->state == HotelDb::postedState())
        return QStringLiteral("%1: posted before, to account %2 (room %3); not charged again")
            .arg(id, acno, room);
    if (after.state == HotelDb::postedState())
        return QStringLiteral("%1: posted to account %2 (room %3)").arg(id, acno, room);
    return QStringLiteral("%1: not posted, %2: %3")
        .arg(id, ChargeStateNames::nameOf(after.state), reasonOf(after));
}

int post(const QString& dbOption, const QStringList& named)
{
    QStringList ids;
    for (const QString& id : named)
        if (!ids.contains(id.trimmed()))
            ids << id.trimmed();
    Sqlca sqlca;
    if (!connectReady(sqlca, dbOption))
        return ClerkCommand::Failed;
    HotelDb db(sqlca);
    QHash<QString, ChargeState> before;
    if (db.chargeStates(ids, before) != Sqlca::Ok) {
        printError(QStringLiteral("could not read the ledger: %1").arg(sqlca.sqlerrtext()));
        return ClerkCommand::Failed;
    }
    QStringList known;
    bool anyUnknown = false;
    for (const QString& id : std::as_const(ids)) {
        if (before.contains(id)) {
            known << id;
        } else {
            anyUnknown = true;
            printLine(QStringLiteral("%1: no such call in the ledger").arg(id));
        }
    }
    StreamNotice notice;
    TelSheet sheet(sqlca, notice);
    if (!known.isEmpty())
        sheet.repost(known);
    QHash<QString, ChargeState> after;
    if (db.chargeStates(known, after) != Sqlca::Ok) {
        printError(QStringLiteral("could not read the ledger after posting: %1").arg(sqlca.sqlerrtext()));
        return ClerkCommand::Failed;
    }
    bool anyNotPosted = false;
    for (const QString& id : std::as_const(known)) {
        const ChargeState state = after.value(id);
        anyNotPosted = anyNotPosted || state.state != HotelDb::postedState();
        printLine(outcomeLine(id, before.value(id), state));
    }
    std::fflush(stdout);
    if (anyNotPosted)
        return ClerkCommand::NotPosted;
    return anyUnknown ? ClerkCommand::NotFound : ClerkCommand::Done;
}
} // namespace

int ClerkCommand::runCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The calls that wait for the clerk, and posting them to their stay's account.\n"
                       "list: one tab-separated line per call awaiting posting or the clerk (late and\n"
                       "uncertain calls), with the id to post it by; --all adds the calls not charged.\n"
                       "post ID...: posts the calls named, each through the charge check; a call posted\n"
                       "before is never charged again. Exits 2 when a named call is not in the ledger,\n"
                       "3 when one could not be charged (each line says why)."));
    parser.addHelpOption();
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("Database URL (default: tavro.ini, else hotel.db)."),
                                QStringLiteral("url"));
    const QCommandLineOption all(QStringLiteral("all"), QStringLiteral("list: the calls not charged too."));
    parser.addOption(db);
    parser.addOption(all);
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("list | post ID..."));
    if (!parser.parse(arguments)) {
        printError(parser.errorText());
        return Usage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        CommandHelp::print(parser, Synopsis);
        return Done;
    }
    const QStringList args = parser.positionalArguments().mid(1);
    const QString action = args.value(0);
    if (action == u"list" && args.size() == 1)
        return list(parser.value(db), parser.isSet(all));
    if (action == u"post" && args.size() > 1 && !parser.isSet(all))
        return post(parser.value(db), args.mid(1));
    printError(QStringLiteral("usage: hotel-tel ") + Synopsis);
    return Usage;
}
