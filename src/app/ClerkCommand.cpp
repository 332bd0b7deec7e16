/*
 * Lists the ledger calls that wait for a decision and posts chosen ones, with call lines on
 * standard output and errors and the summary on standard error. runCommand checks the command line
 * before list or post opens a connection through connectReady. list walks the ledger page by page,
 * carrying a position from one read to the next. post reads the charge states, has TelSheet repost
 * the known calls and reads the states again; these two readings decide the lines printed and the
 * exit code.
 */
#include "ClerkCommand.h"

#include "CommandHelp.h"
#include "DatabaseUrl.h"
#include "StreamNotice.h"
#include "database/Connection.h"
#include "database/DataObject.h"
#include "database/HotelDb.h"
#include "database/Schema.h"
#include "posting/ChargeStateNames.h"
#include "sheet/TelSheet.h"

#include <QCommandLineParser>
#include <QHash>
#include <algorithm>
#include <cstdio>

namespace
{
// Calls listed when no --limit is given, the newest first; read a page at a time, so that
// memory stays flat however many are listed.
constexpr long long DefaultListLimit = 10000;
constexpr int ListPage = 500;
const QString Synopsis =
    QStringLiteral("clerk (list [--all] [--limit N] [--after ID] | post ID...) [--db URL]");

// Goes to standard error, so that a listing piped to another program holds no messages.
void printError(const QString& text)
{
    std::fprintf(stderr, "hotel-tel clerk: %s\n", text.toUtf8().constData());
}

void printLine(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
}

// The column is looked up by name, so the listing does not depend on the order of columns in
// liveCalls.
QString callText(const CallValues& call, const char* column)
{
    return call.value(DataObjects::liveCalls().indexOf(QString::fromLatin1(column))).display().trimmed();
}

// At least two decimals, as the window shows amounts, more only where the amount has them.
QString amountText(const CallValues& call)
{
    const Value& amount = call.value(DataObjects::liveCalls().indexOf(QStringLiteral("teltotal")));
    const Dec d = amount.toDecimal();
    if (!d)
        return amount.display().trimmed();
    const QString plain = d->toString();
    const qsizetype point = plain.indexOf(u'.');
    // Decimals are counted from the text: 7 has no point and prints as 7.00, 12.5 has 4 - 2 - 1 =
    // 1 and prints as 12.50, 0.125 keeps its 3.
    return d->toString(std::max(2, point < 0 ? 0 : int(plain.size() - point - 1)));
}

// A field of a tab-separated line: a reason with the database's words may hold line ends.
QString field(const QString& text)
{
    QString flat = text;
    flat.replace(u'\t', u' ').replace(u'\r', u' ').replace(u'\n', u' ');
    return flat.trimmed();
}

// Without a stored reason a pending call reads 尚未计费, and a call in another state shows that
// state's name instead.
QString reasonOf(const ChargeState& charge)
{
    const QString reason = charge.reason.value_or(QString()).trimmed();
    if (charge.state == HotelDb::pendingState() && reason.isEmpty())
        return QStringLiteral("尚未计费");
    return reason.isEmpty() ? ChargeStateNames::nameOf(charge.state) : reason;
}

// Both actions start here. A database that opens but lacks parts of the schema is refused before
// the ledger is queried, so the user is told to run init-db instead of seeing a failed query.
bool connectReady(Connection& connection, const QString& dbOption)
{
    if (!DatabaseUrl::connect(connection, dbOption, printError))
        return false;
    if (const QStringList missing = Schema::missing(connection); !missing.isEmpty()) {
        printError(QStringLiteral("%1 lacks %2: run `hotel-tel init-db` first")
                       .arg(connection.displayUrl(), missing.join(QStringLiteral(", "))));
        return false;
    }
    return true;
}

void printCall(const LedgerCall& c)
{
    // The order must match the header line printed by list. The dialled number and the reason pass
    // through field(), because a tab or line end inside them would shift the columns or split the
    // row.
    printLine(QStringList{c.id, ChargeStateNames::nameOf(c.charge.state),
                          c.charge.room.value_or(QString()).trimmed(), callText(c.call, "telno"),
                          callText(c.call, "teldate"), callText(c.call, "teltime"),
                          field(callText(c.call, "telsno")), amountText(c.call),
                          c.charge.acno.value_or(QString()).trimmed(), field(reasonOf(c.charge))}
                  .join(u'\t'));
}

struct ListRequest {
    bool all = false;
    // 0: every call of the list.
    long long limit = DefaultListLimit;
    // Lists the calls after this one, as the previous listing ended.
    QString after;
};

int list(const QString& dbOption, const ListRequest& request)
{
    Connection connection;
    if (!connectReady(connection, dbOption))
        return ClerkCommand::Failed;
    HotelDb db(connection);
    LedgerListPosition position;
    if (!request.after.isEmpty()) {
        // Turns the id into a place in the list, from which the first page continues. An unknown
        // id ends the command with its own exit code instead of listing from the top.
        const int code = db.ledgerListPositionAfter(request.after, position);
        if (code == Connection::NotFound) {
            printError(QStringLiteral("--after %1: no such call in the ledger").arg(request.after));
            return ClerkCommand::NotFound;
        }
        if (code != Connection::Ok) {
            printError(QStringLiteral("could not read the ledger: %1").arg(connection.errorText()));
            return ClerkCommand::Failed;
        }
    }
    const LedgerList which = request.all ? LedgerList::Unsettled : LedgerList::Waiting;
    printLine(QStringLiteral("id\t计费状态\t房间\t分机\t日期\t时间\t被叫号码\t金额\t账户\t原因"));
    QHash<QString, long long> byState;
    long long listed = 0;
    bool more = true;
    QString last;
    while (more && (request.limit == 0 || listed < request.limit)) {
        // With --limit 1200 the pages ask for 500, 500 and 200 calls; without a limit each asks
        // for 500.
        const int want =
            request.limit == 0 ? ListPage : int(std::min<long long>(ListPage, request.limit - listed));
        QList<LedgerCall> page;
        if (db.ledgerListPage(which, want, position, page) != Connection::Ok) {
            // Rows already printed leave the buffer first, so that the error follows them when
            // both streams go to one terminal.
            std::fflush(stdout);
            printError(QStringLiteral("could not read the ledger: %1").arg(connection.errorText()));
            return ClerkCommand::Failed;
        }
        // A page shorter than asked for is the last one. A full page may be the last too; without
        // a limit the next read then comes back empty and ends the loop.
        more = page.size() == want;
        for (const LedgerCall& c : std::as_const(page)) {
            ++byState[c.charge.state];
            printCall(c);
        }
        listed += page.size();
        if (!page.isEmpty())
            last = page.constLast().id;
    }
    // The summary names each of these states even when no call has it, with a count of 0; the
    // uncharged state belongs to the list only with --all.
    QStringList states = ChargeStateNames::waitingStates();
    if (request.all)
        states << HotelDb::notChargedState();
    QStringList counts;
    for (const QString& state : std::as_const(states))
        counts << QStringLiteral("%1 %2").arg(ChargeStateNames::nameOf(state)).arg(byState.value(state));
    // Whether calls remain is known only by asking for one more.
    if (more) {
        // Reached only when the limit stopped the loop after a full page. The probed call is
        // neither printed nor counted, and last still names the last call printed, which is where
        // --after has to resume.
        QList<LedgerCall> probe;
        more = db.ledgerListPage(which, 1, position, probe) == Connection::Ok && !probe.isEmpty();
    }
    const QString rest =
        more ? QStringLiteral(", the newest listed; more with --after %1").arg(last) : QString();
    std::fflush(stdout);
    std::fprintf(stderr,
                 "hotel-tel clerk: %lld calls (%s)%s; post chosen ones with `hotel-tel clerk post ID...`\n",
                 listed, counts.join(QStringLiteral(", ")).toUtf8().constData(), rest.toUtf8().constData());
    return ClerkCommand::Done;
}

// The earlier state is tested first: a call posted before is still posted afterwards, so the later
// state alone would report it as a new charge.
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
    // Each id is kept once, trimmed and in the order given: `post 17 18 17` handles 17 and 18,
    // each with a single result line.
    QStringList ids;
    for (const QString& id : named)
        if (!ids.contains(id.trimmed()))
            ids << id.trimmed();
    Connection connection;
    if (!connectReady(connection, dbOption))
        return ClerkCommand::Failed;
    HotelDb db(connection);
    QHash<QString, ChargeState> before;
    // Has to come before the repost. Ids absent from the result are unknown to the ledger, and the
    // states kept here show which calls were posted already, which can no longer be told
    // afterwards.
    if (db.chargeStates(ids, before) != Connection::Ok) {
        printError(QStringLiteral("could not read the ledger: %1").arg(connection.errorText()));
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
    TelSheet sheet(connection, notice);
    if (!known.isEmpty())
        sheet.repost(known);
    QHash<QString, ChargeState> after;
    if (db.chargeStates(known, after) != Connection::Ok) {
        // The repost has run by now, so calls may have been charged although the command exits
        // with Failed.
        printError(QStringLiteral("could not read the ledger after posting: %1").arg(connection.errorText()));
        return ClerkCommand::Failed;
    }
    bool anyNotPosted = false;
    for (const QString& id : std::as_const(known)) {
        const ChargeState state = after.value(id);
        anyNotPosted = anyNotPosted || state.state != HotelDb::postedState();
        printLine(outcomeLine(id, before.value(id), state));
    }
    std::fflush(stdout);
    // A call that could not be posted outweighs an unknown id: with one of each the exit code is
    // 3, not 2.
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
                       "uncertain calls), the newest first, with the id to post it by; --all adds the\n"
                       "calls not charged. --limit N lists N calls (default 10000, 0: all), --after ID\n"
                       "the calls listed after that one, where an earlier listing ended.\n"
                       "post ID...: posts the calls named, each through the charge check; a call posted\n"
                       "before is never charged again. Exits 2 when a named call is not in the ledger,\n"
                       "3 when one could not be charged (each line says why)."));
    parser.addHelpOption();
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("Database URL (default: tavro.ini, else hotel.db)."),
                                QStringLiteral("url"));
    const QCommandLineOption all(QStringLiteral("all"), QStringLiteral("list: the calls not charged too."));
    const QCommandLineOption limit(QStringLiteral("limit"),
                                   QStringLiteral("list: at most N calls (default 10000; 0: all)."),
                                   QStringLiteral("n"));
    const QCommandLineOption after(QStringLiteral("after"),
                                   QStringLiteral("list: the calls after this one, the newest first."),
                                   QStringLiteral("id"));
    parser.addOption(db);
    parser.addOption(all);
    parser.addOption(limit);
    parser.addOption(after);
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("list | post ID..."));
    // Unlike process(), parse() neither exits the program nor acts on --help, so help is checked
    // below and every outcome returns as an exit code.
    if (!parser.parse(arguments)) {
        printError(parser.errorText());
        return Usage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        CommandHelp::print(parser, Synopsis);
        return Done;
    }
    // The first positional argument is the command word itself: `clerk post 17 18` leaves post, 17
    // and 18.
    const QStringList args = parser.positionalArguments().mid(1);
    const QString action = args.value(0);
    ListRequest request;
    request.all = parser.isSet(all);
    request.after = parser.value(after).trimmed();
    if (parser.isSet(limit)) {
        bool ok = false;
        request.limit = parser.value(limit).toLongLong(&ok);
        // Text that is no number or overflows clears ok; a negative number parses and needs its
        // own test. 0 passes and lifts the limit.
        if (!ok || request.limit < 0) {
            printError(QStringLiteral("--limit %1: not a whole number of calls").arg(parser.value(limit)));
            return Usage;
        }
    }
    if (action == u"list" && args.size() == 1)
        return list(parser.value(db), request);
    // post needs at least one id and refuses the options of list rather than ignoring them.
    // Whatever fits neither form falls through to the usage line.
    if (action == u"post" && args.size() > 1 && !parser.isSet(all) && !parser.isSet(limit) &&
        !parser.isSet(after))
        return post(parser.value(db), args.mid(1));
    printError(QStringLiteral("usage: hotel-tel ") + Synopsis);
    return Usage;
}
