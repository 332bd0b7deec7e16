/*
 * Runs the capture of call records from one source, chosen on the command line, until the source
 * finishes or a stop is asked for. The options are read into one object, which then builds the
 * parts in order: the converter with its profile and tariff, and the source, which may need the
 * profile's list of allowed peers. A session joins source, converter, call-record file and raw
 * log, and Qt's event loop drives it. Meanwhile the state of the link is kept in a file for the
 * status command. The exit code depends on whether the session was left with anything unwritten.
 */
#include "Capture.h"

#include "CaptureLinkFile.h"
#include "CommandHelp.h"
#include "Simulator.h"
#include "StopSignals.h"
#include "SystemdNotifier.h"
#include "TariffCommand.h"
#include "capture/CallFileWriter.h"
#include "capture/CaptureSerial.h"
#include "capture/CaptureSession.h"
#include "capture/CaptureStdin.h"
#include "capture/CaptureTcpClient.h"
#include "capture/CaptureTcpServer.h"
#include "capture/RawLog.h"
#include "capture/RecordConverter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>
#include <memory>
#include <optional>

namespace
{
void printError(const QString& text)
{
    std::fprintf(stderr, "hotel-tel capture: %s\n", text.toUtf8().constData());
}

// What parseHostPort hands back: the port is from 1 to 65535, and the host is empty only where the
// caller said it may be.
struct HostPort {
    QString host;
    quint16 port = 0;
};

// "HOST:PORT", "[IPv6]:PORT", or with `hostOptional` a bare "PORT".
std::optional<HostPort> parseHostPort(const QString& text, bool hostOptional)
{
    HostPort hp;
    QString portText = text;
    // The last colon separates the port, so the colons inside a bracketed IPv6 address stay with
    // the host: "[::1]:2300" splits into "[::1]" and "2300".
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon >= 0) {
        hp.host = text.left(colon);
        portText = text.mid(colon + 1);
        // The brackets belong to the notation and not to the address, so "[::1]" becomes "::1"
        // before it is used as a host.
        if (hp.host.startsWith(u'[') && hp.host.endsWith(u']'))
            hp.host = hp.host.mid(1, hp.host.size() - 2);
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // The range is checked while the number is still a wide one. 70000 would otherwise be cut to
    // 4464 by the cast to 16 bits and pass as a valid port. Port 0 is refused because it names no
    // port to connect to, and for listening it would let the system pick one.
    if (!ok || port == 0 || port > 65535 || (hp.host.isEmpty() && !hostOptional))
        return std::nullopt;
    hp.port = quint16(port);
    return hp;
}

// One row of a table that maps an option's text to the Qt value it stands for.
template <class T> struct Choice {
    const char* text;
    T value;
};

// Takes the table by reference so that its length N comes from the array itself and a new row
// needs no other change. The whole text has to match, in upper or lower case: "Even" is found,
// "ev" is not and gives nullopt.
template <class T, std::size_t N> std::optional<T> choose(const QString& text, const Choice<T> (&choices)[N])
{
    for (const Choice<T>& c : choices)
        if (text.compare(QLatin1String(c.text), Qt::CaseInsensitive) == 0)
            return c.value;
    return std::nullopt;
}

// The command line and what is built from it. parse() has to succeed before the other methods are
// called: source() relies on exactly one source being given. A method that fails prints its own
// message, so the caller only picks the exit code.
class Options
{
  public:
    Options()
    {
        m_parser.setApplicationDescription(QStringLiteral(
            "Receives the switchboard's call records and appends them, converted, to the call-record file."));
        m_parser.addHelpOption();
        // The option members are declared further down but are already built here, since all
        // members are initialised before the constructor's body runs. An option that is missing
        // from this list is refused on the command line as unknown.
        m_parser.addOptions({m_connect, m_listen, m_allow, m_serial, m_stdin, m_baud, m_dataBits, m_parity,
                             m_stopBits, m_flow, m_format, m_profiles, m_tariff, m_db, m_file, m_rawLog});
    }

    // Prints what is wrong and returns false when the command line is not usable.
    bool parse(const QStringList& arguments)
    {
        // parse() reports an error where process() would exit, so runCommand keeps the choice of
        // the exit code.
        if (!m_parser.parse(arguments))
            return fail(m_parser.errorText());
        // Looked at before the sources are counted, because "capture --help" names none and would
        // be refused. The return is false although nothing is wrong; helpShown() lets the caller
        // tell the two apart.
        if (m_parser.isSet(QStringLiteral("help"))) {
            CommandHelp::print(m_parser,
                               QStringLiteral("capture (--connect HOST:PORT | --listen [ADDR:]PORT | "
                                              "--serial DEVICE | --stdin) [options]"));
            m_helpShown = true;
            return false;
        }
        // Each given source counts as 1, so none gives 0 and --connect with --stdin gives 2; both
        // are refused.
        const int sources = int(m_parser.isSet(m_connect)) + int(m_parser.isSet(m_listen)) +
                            int(m_parser.isSet(m_serial)) + int(m_parser.isSet(m_stdin));
        if (sources != 1)
            return fail(QStringLiteral("give exactly one of --connect HOST:PORT, --listen [ADDR:]PORT, "
                                       "--serial DEVICE or --stdin"));
        if (m_parser.isSet(m_allow) && !m_parser.isSet(m_listen))
            return fail(QStringLiteral("--allow is for --listen: it names who may connect"));
        // The first positional argument is the word "capture" itself, so the one at index 1 is the
        // first that does not belong.
        if (m_parser.positionalArguments().size() > 1)
            return fail(
                QStringLiteral("unexpected argument %1").arg(m_parser.positionalArguments().value(1)));
        return true;
    }
    bool helpShown() const { return m_helpShown; }

    // `profile` gives the allowed peers unless the command line names them.
    std::unique_ptr<CaptureSource> source(const FormatProfile& profile)
    {
        // parse() has seen to it that one source is set, so the order of these tests does not
        // matter and --serial is what remains at the end.
        if (m_parser.isSet(m_stdin))
            return std::make_unique<CaptureStdin>();
        if (m_parser.isSet(m_connect)) {
            // The host is required here, since there is no default machine to connect to; --listen
            // below accepts a port alone.
            const auto hp = parseHostPort(m_parser.value(m_connect), false);
            if (!hp)
                return failed(QStringLiteral("--connect takes HOST:PORT, e.g. 192.0.2.7:2300"));
            return std::make_unique<CaptureTcpClient>(hp->host, hp->port);
        }
        if (m_parser.isSet(m_listen)) {
            const auto hp = parseHostPort(m_parser.value(m_listen), true);
            // A bare port such as "2300" listens on all addresses of this host. If the text could
            // not be parsed at all, `hp` is empty and this also gives Any, but the next test
            // refuses it before `hp` is used.
            const QHostAddress address =
                hp && !hp->host.isEmpty() ? QHostAddress(hp->host) : QHostAddress(QHostAddress::Any);
            // QHostAddress takes only numeric addresses and does not look up names, so a host name
            // gives a null address and ends here.
            if (!hp || address.isNull())
                return failed(
                    QStringLiteral("--listen takes [ADDRESS:]PORT with a numeric address, e.g. 2300 "
                                   "or 0.0.0.0:2300"));
            PeerAllowList allowed = profile.allowedPeers;
            if (m_parser.isSet(m_allow)) {
                // The command line replaces the profile's list and does not add to it: starting
                // from a fresh list, only the peers named by --allow remain.
                allowed = PeerAllowList();
                QString error;
                if (!allowed.add(m_parser.values(m_allow).join(u','), &error))
                    return failed(QStringLiteral("--allow: %1").arg(error));
            }
            return std::make_unique<CaptureTcpServer>(address, hp->port, allowed);
        }
        // serialSettings() has already printed what is wrong, so a null source is all that is left
        // to return.
        const auto settings = serialSettings();
        if (!settings)
            return nullptr;
        return std::make_unique<CaptureSerial>(*settings);
    }

    bool loadProfile(RecordConverter& converter)
    {
        // fail() returns false, so the expression is true on success and otherwise prints the
        // error and gives false.
        QString error;
        return converter.load(m_parser.value(m_profiles), m_parser.value(m_format), &error) || fail(error);
    }

    // The tariff when given, or when the profile prices calls with one. Read once: a tariff
    // loaded later takes effect when capture is restarted.
    bool loadTariff(RecordConverter& converter)
    {
        // Call it after loadProfile(): whether a tariff is needed at all depends on the
        // converter's profile. The texts of --tariff and --db are empty when they were not given.
        QString error;
        return TariffCommand::setUpConverter(converter, m_parser.value(m_tariff), m_parser.value(m_db),
                                             &error) ||
               fail(error);
    }

    QString callFile() const
    {
        // The default is worked out only when --file is absent, so the option carries no default
        // value of its own.
        return m_parser.isSet(m_file) ? m_parser.value(m_file) : Simulator::defaultFile();
    }
    QString rawLogDir() const { return m_parser.value(m_rawLog); }

  private:
    // Turns the serial options into settings, or prints the first one that is wrong and returns
    // nullopt. Nothing is opened here, so a bad option is reported before the device is touched.
    std::optional<CaptureSerial::Settings> serialSettings()
    {
        // The defaults of the options ("8", "none", "1", "none") pass through these tables like
        // any typed text, so each has to stay listed here.
        static constexpr Choice<QSerialPort::DataBits> dataBits[]{{"7", QSerialPort::Data7},
                                                                  {"8", QSerialPort::Data8}};
        static constexpr Choice<QSerialPort::Parity> parity[]{{"none", QSerialPort::NoParity},
                                                              {"even", QSerialPort::EvenParity},
                                                              {"odd", QSerialPort::OddParity}};
        static constexpr Choice<QSerialPort::StopBits> stopBits[]{{"1", QSerialPort::OneStop},
                                                                  {"2", QSerialPort::TwoStop}};
        static constexpr Choice<QSerialPort::FlowControl> flow[]{{"none", QSerialPort::NoFlowControl},
                                                                 {"hardware", QSerialPort::HardwareControl},
                                                                 {"software", QSerialPort::SoftwareControl}};
        CaptureSerial::Settings s;
        s.device = m_parser.value(m_serial);
        bool ok = false;
        s.baud = m_parser.value(m_baud).toInt(&ok);
        // A text that is no number and a speed of 0 or less are refused alike. Whether the device
        // supports the speed is not checked at this point.
        if (!ok || s.baud <= 0)
            return failedSetting(QStringLiteral("--baud takes the line speed, e.g. 9600"));
        // All four texts are looked up first and tested afterwards, so each value is known to be
        // present when it is dereferenced below.
        const auto d = choose(m_parser.value(m_dataBits), dataBits);
        const auto p = choose(m_parser.value(m_parity), parity);
        const auto b = choose(m_parser.value(m_stopBits), stopBits);
        const auto f = choose(m_parser.value(m_flow), flow);
        if (!d)
            return failedSetting(QStringLiteral("--data-bits takes 7 or 8"));
        if (!p)
            return failedSetting(QStringLiteral("--parity takes none, even or odd"));
        if (!b)
            return failedSetting(QStringLiteral("--stop-bits takes 1 or 2"));
        if (!f)
            return failedSetting(QStringLiteral("--flow takes none, hardware or software"));
        s.dataBits = *d;
        s.parity = *p;
        s.stopBits = *b;
        s.flow = *f;
        return s;
    }

    // This and the next two print the message and return "no" in the type their caller returns, so
    // that each check can be a single return statement.
    bool fail(const QString& text)
    {
        printError(text);
        return false;
    }
    std::unique_ptr<CaptureSource> failed(const QString& text)
    {
        printError(text);
        return nullptr;
    }
    std::optional<CaptureSerial::Settings> failedSetting(const QString& text)
    {
        printError(text);
        return std::nullopt;
    }

    QCommandLineParser m_parser;
    // Set only when --help was printed, which runCommand turns into a normal exit and not a usage
    // error.
    bool m_helpShown = false;
    const QCommandLineOption m_connect{QStringLiteral("connect"),
                                       QStringLiteral("Connect to the switchboard's data port."),
                                       QStringLiteral("host:port")};
    const QCommandLineOption m_listen{
        QStringLiteral("listen"),
        QStringLiteral("Wait for the switchboard to connect (one at a time; see --allow)."),
        QStringLiteral("[addr:]port")};
    const QCommandLineOption m_allow{
        QStringLiteral("allow"),
        QStringLiteral("With --listen: take connections only from these addresses or subnets "
                       "(ADDR or ADDR/PREFIX, comma-separated or the option repeated); every other "
                       "peer is refused and logged. Default: the profile's allow key, else this host "
                       "only (127.0.0.1 and ::1)."),
        QStringLiteral("addr[,addr...]")};
    const QCommandLineOption m_serial{QStringLiteral("serial"), QStringLiteral("Read a serial port."),
                                      QStringLiteral("device")};
    const QCommandLineOption m_stdin{QStringLiteral("stdin"),
                                     QStringLiteral("Read standard input to its end.")};
    // The default is text like any typed value and goes through the same conversion in
    // serialSettings().
    const QCommandLineOption m_baud{QStringLiteral("baud"),
                                    QStringLiteral("Serial: line speed (default 9600)."), QStringLiteral("n"),
                                    QStringLiteral("9600")};
    const QCommandLineOption m_dataBits{QStringLiteral("data-bits"),
                                        QStringLiteral("Serial: 7 or 8 (default 8)."), QStringLiteral("n"),
                                        QStringLiteral("8")};
    const QCommandLineOption m_parity{QStringLiteral("parity"),
                                      QStringLiteral("Serial: none, even or odd (default none)."),
                                      QStringLiteral("parity"), QStringLiteral("none")};
    const QCommandLineOption m_stopBits{QStringLiteral("stop-bits"),
                                        QStringLiteral("Serial: 1 or 2 (default 1)."), QStringLiteral("n"),
                                        QStringLiteral("1")};
    const QCommandLineOption m_flow{QStringLiteral("flow"),
                                    QStringLiteral("Serial: none, hardware or software (default none)."),
                                    QStringLiteral("flow"), QStringLiteral("none")};
    // Without --format the converter gets the name of the own format, so the records are expected
    // to be call lines already.
    const QCommandLineOption m_format{
        QStringLiteral("format"),
        QStringLiteral(
            "The switchboard's profile in the profiles file (default %1: the call-line format itself).")
            .arg(FormatProfile::ownFormatName()),
        QStringLiteral("name"), FormatProfile::ownFormatName()};
    const QCommandLineOption m_profiles{
        QStringLiteral("profiles"),
        QStringLiteral("The profiles file (default %1).").arg(RecordConverter::defaultProfilesFile()),
        QStringLiteral("file"), RecordConverter::defaultProfilesFile()};
    // Has no default value: an empty text is how loadTariff() passes on that no file was named.
    const QCommandLineOption m_tariff{
        QStringLiteral("tariff"),
        QStringLiteral("Price the calls with this tariff file instead of the stored one."),
        QStringLiteral("file")};
    const QCommandLineOption m_db{
        QStringLiteral("db"),
        QStringLiteral("Without --tariff: the database whose stored tariff prices the "
                       "calls (default: tavro.ini, else sqlite:hotel.db)."),
        QStringLiteral("url")};
    const QCommandLineOption m_file{
        QStringLiteral("file"),
        QStringLiteral("The call-record file to append to (default: TELFILENAME of "
                       "tavro.ini, else hoteltxt.txt)."),
        QStringLiteral("path")};
    // The default is a relative path, so the raw log lies under the folder that capture is started
    // in.
    const QCommandLineOption m_rawLog{
        QStringLiteral("raw-log"),
        QStringLiteral("Folder of the raw log, one file per day (default capture-raw)."),
        QStringLiteral("folder"), QStringLiteral("capture-raw")};
};

// For `hotel-tel status` in the same folder: the link as it is now.
void publishLink(CaptureSource& source)
{
    // The state before the first attempt: not up, no peer, and "connecting" as the reason, from
    // this moment on.
    CaptureLinkFile::Link link{QCoreApplication::applicationPid(),
                               source.name(),
                               false,
                               {},
                               QStringLiteral("connecting"),
                               QDateTime::currentDateTime().toString(Qt::ISODate)};
    // Written at once, so that a status request finds an entry even before the source has reported
    // anything.
    CaptureLinkFile::write(link);
    // The source is also the context object, so the connection ends with it and the handler cannot
    // run on a source that is gone.
    QObject::connect(&source, &CaptureSource::up, &source, [link](const QString& peer) mutable {
        link.up = true;
        link.peer = peer;
        link.reason.clear();
        link.since = QDateTime::currentDateTime().toString(Qt::ISODate);
        CaptureLinkFile::write(link);
    });
    QObject::connect(&source, &CaptureSource::down, &source,
                     [link](const QString& reason, std::chrono::milliseconds) mutable {
                         // Down since it went down, not since the last attempt to reconnect.
                         if (link.up)
                             link.since = QDateTime::currentDateTime().toString(Qt::ISODate);
                         link.up = false;
                         link.peer.clear();
                         link.reason = reason;
                         CaptureLinkFile::write(link);
                     });
}
} // namespace

// The parts are set up in the order they need each other, and each failure returns before the link
// file is written, so an early exit leaves none behind. Usage stands for what the command line or
// profile got wrong, Failed for a tariff or raw log that could not be had.
int Capture::runCommand(const QStringList& arguments)
{
    Options options;
    if (!options.parse(arguments))
        return options.helpShown() ? Stopped : Usage;
    // Set up before the source, because source() takes the allowed peers from the profile loaded
    // here.
    RecordConverter converter;
    if (!options.loadProfile(converter))
        return Usage;
    if (!options.loadTariff(converter))
        return Failed;
    std::unique_ptr<CaptureSource> source = options.source(converter.profile());
    if (!source)
        return Usage;
    // Opened before anything is received: if the raw log cannot be written, capture does not start
    // at all.
    RawLog rawLog(options.rawLogDir());
    QString error;
    if (!rawLog.open(&error)) {
        printError(error);
        return Failed;
    }
    CallFileWriter calls(options.callFile());
    // Declared after the source, converter, file writer and raw log it works with, so it is
    // destroyed before them. Keep that order when adding parts.
    CaptureSession session(*source, converter, calls, rawLog);
    // This is how a source that comes to its end, such as standard input, ends the event loop
    // below.
    QObject::connect(&session, &CaptureSession::finished, &session, [] { QCoreApplication::exit(Stopped); });

    // A named object, so that it lives until the function returns; a temporary would be gone at
    // the end of this line, before the event loop starts.
    const StopSignals stopSignals(Stopped);
    // Has to come before start(), or the first report that the link is up or down could be missed.
    publishLink(*source);
    session.start();
    SystemdNotifier notifier;
    // Sent after the session has started, so a service manager does not count capture as ready
    // while it is still being set up.
    notifier.ready(QStringLiteral("capturing from %1").arg(source->name()));
    // Runs until exit() is called. The value it returns is not used, as the exit code is settled
    // by what the session still holds.
    QCoreApplication::exec();
    notifier.stopping();
    // Stopped before unwritten() is asked, so that the count is the final one.
    session.stop();
    // Removed on the way out, so that a later status request does not read the link of a process
    // that has ended.
    CaptureLinkFile::remove();
    // Anything that could not be written makes an otherwise normal stop a failure, so the one who
    // started capture learns of it from the exit code.
    return session.unwritten() > 0 ? Failed : Stopped;
}
