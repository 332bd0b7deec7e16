#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{

struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

// The program as a server runs it: no display, in an empty folder.
Finished run(const QStringList& arguments)
{
    QTemporaryDir work;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work.path());
    p.start(QStringLiteral(HOTELTEL_BINARY), arguments);
    p.closeWriteChannel();
    if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

struct HelpCase {
    QStringList arguments;
    QString usage;      // the help's first line
    QStringList has;    // options and words of this command's help
    QStringList hasNot; // options of other commands
};

class HelpTest : public ::testing::TestWithParam<HelpCase>
{
};

TEST_P(HelpTest, EachCommandPrintsItsOwnHelp)
{
    const HelpCase& c = GetParam();
    const Finished r = run(c.arguments);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.section(u'\n', 0, 0), c.usage);
    for (const QString& word : c.has)
        EXPECT_TRUE(r.out.contains(word)) << word.toStdString() << " missing from:\n" << r.out.toStdString();
    for (const QString& word : c.hasNot)
        EXPECT_FALSE(r.out.contains(word)) << word.toStdString() << " in:\n" << r.out.toStdString();
}

const QStringList windowOnly{u"--once"_s, u"--rate"_s, u"--dir"_s, u"--listen"_s};

INSTANTIATE_TEST_SUITE_P(
    Commands, HelpTest,
    ::testing::Values(
        HelpCase{{u"--help"_s},
                 u"Usage: hotel-tel [--db URL] | COMMAND [options]"_s,
                 {u"--db"_s, u"init-db"_s, u"service"_s, u"simulate"_s, u"demo"_s, u"capture"_s, u"convert"_s,
                  u"tariff"_s, u"Exit status"_s},
                 {u"--rate"_s, u"--dir"_s}},
        HelpCase{
            {u"init-db"_s, u"--help"_s}, u"Usage: hotel-tel init-db [--db URL]"_s, {u"--db"_s}, windowOnly},
        HelpCase{{u"service"_s, u"-h"_s},
                 u"Usage: hotel-tel service [--db URL] [--once] [--post]"_s,
                 {u"--once"_s, u"--post"_s},
                 {u"--rate"_s, u"--dir"_s}},
        HelpCase{{u"simulate"_s, u"--help"_s},
                 u"Usage: hotel-tel simulate [--file PATH] [--rate N] [--count N] [--seed N]"_s,
                 {u"--rate"_s, u"--seed"_s},
                 {u"--once"_s, u"--db"_s}},
        HelpCase{
            {u"demo"_s, u"--help"_s}, u"Usage: hotel-tel demo [--dir FOLDER]"_s, {u"--dir"_s}, {u"--once"_s}},
        HelpCase{{u"capture"_s, u"--help"_s},
                 u"Usage: hotel-tel capture (--connect HOST:PORT | --listen [ADDR:]PORT | --serial DEVICE | "
                 "--stdin) [options]"_s,
                 {u"--raw-log"_s},
                 {u"Arguments:"_s}},
        HelpCase{{u"convert"_s, u"--help"_s},
                 u"Usage: hotel-tel convert --format NAME [options] < records > calls"_s,
                 {u"--profiles"_s},
                 {u"Arguments:"_s}},
        HelpCase{{u"tariff"_s, u"--help"_s},
                 u"Usage: hotel-tel tariff (load FILE | show | check FILE) [--db URL]"_s,
                 {u"load FILE"_s},
                 {u"tariff  tariff"_s}}));

struct UsageCase {
    QStringList arguments;
    QString named; // what the message names
};

class UsageTest : public ::testing::TestWithParam<UsageCase>
{
};

TEST_P(UsageTest, UsageErrorsExit64AndNameWhatIsWrong)
{
    const UsageCase& c = GetParam();
    const Finished r = run(c.arguments);
    EXPECT_EQ(r.exitCode, 64) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.named)) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UsageTest,
    ::testing::Values(UsageCase{{u"--frob"_s}, u"'frob'"_s},
                      UsageCase{{u"frob"_s}, u"unknown command frob"_s},
                      UsageCase{{u"init-db"_s, u"extra"_s}, u"unexpected argument extra"_s},
                      UsageCase{{u"service"_s, u"--frob"_s}, u"'frob'"_s},
                      UsageCase{{u"service"_s, u"--dir"_s, u"x"_s}, u"'dir'"_s},
                      UsageCase{{u"service"_s, u"--once"_s, u"now"_s}, u"unexpected argument now"_s},
                      UsageCase{{u"demo"_s, u"--once"_s}, u"'once'"_s},
                      UsageCase{{u"simulate"_s, u"--rate"_s, u"fast"_s}, u"--rate"_s},
                      UsageCase{{u"simulate"_s, u"--db"_s, u"sqlite:x.db"_s}, u"'db'"_s},
                      UsageCase{{u"capture"_s, u"--frob"_s}, u"'frob'"_s},
                      UsageCase{{u"convert"_s, u"--frob"_s}, u"'frob'"_s},
                      UsageCase{{u"tariff"_s, u"frob"_s}, u"tariff load FILE"_s}));

TEST(VersionTest, VersionIsOneLineWithoutADisplay)
{
    const Finished r = run({u"--version"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(u"hotel-tel "_s)) << r.out.toStdString();
    EXPECT_EQ(r.out.count(u'\n'), 1) << r.out.toStdString();
}

struct RefusedUrlCase {
    QString url;
    QString shown; // the URL as the message gives it
};

class RefusedUrlTest : public ::testing::TestWithParam<RefusedUrlCase>
{
};

TEST_P(RefusedUrlTest, RefusedUrlIsNamedAsWrittenWithoutItsPassword)
{
    const RefusedUrlCase& c = GetParam();
    const Finished r = run({u"init-db"_s, u"--db"_s, c.url});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(u"database "_s + c.shown + u":"_s)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(u"\"frob\""_s)) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(u"secret"_s)) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Urls, RefusedUrlTest,
    ::testing::Values(RefusedUrlCase{u"postgresql://clerk@dbhost/hotel?frob=1"_s,
                                     u"postgresql://clerk@dbhost/hotel?frob=1"_s},
                      RefusedUrlCase{u"postgresql://clerk:secret@dbhost:5433/hotel?sslmode=require&frob=1"_s,
                                     u"postgresql://clerk@dbhost:5433/hotel?sslmode=require&frob=1"_s}));

} // namespace
