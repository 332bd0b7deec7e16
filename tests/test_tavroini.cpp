/*
 * Checks how ini text on disk is read and rewritten, through exact byte comparisons as well as the
 * values read back. Table rows drive one parameterized test: it puts the starting bytes in a
 * temporary directory, applies the row's writes in order, captures the file, then performs the
 * reads and confirms that they left those bytes alone. Two further tests cover the calls that find
 * the file through the current directory and the typed settings built on such a file. The tests
 * create their own temporary directories, so no ini file passes from one to another.
 */
#include "host/Settings.h"
#include "host/TavroIni.h"
#include "support/CurrentDirGuard.h"
#include "support/PrintTo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>

using namespace Qt::StringLiterals;

// Readable failure messages: GoogleTest would otherwise dump the objects' bytes.
void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << bytes.toPercentEncoding(" =[];#\\:.-_\"").toStdString() << '"';
}

namespace
{

struct Write {
    QString section;
    QString key;
    QString value;
    // The result writeText must return. Rows set it to false for names that would not read back,
    // such as "a=b" or an empty section, and for the UTF-16 file; their bytes must then stay the
    // same.
    bool ok = true;
};

struct TextRead {
    QString section;
    QString key;
    // Mostly "-", a text the files do not hold, so a found value cannot be mistaken for the
    // default. A key present with nothing after "=" counts as found: "empty=" reads as an empty
    // string, not "-".
    QString def;
    QString expected;
};

struct IntRead {
    QString section;
    QString key;
    // Returned when the key is absent or its whole value is not a number: with 3 here, "abc",
    // "12abc" and an empty value all give 3, while a quoted "8" still gives 8.
    int def;
    int expected;
};

// One settings file: its bytes before, the writes made to it, its exact bytes after them
// where preserving the file is the point, and what reading then gives.
struct IniCase {
    // Becomes part of the GoogleTest test name, so it must be unique in the table and made of
    // ASCII letters, digits or underscores.
    std::string name;
    // No value means the test starts without a file, which differs from an empty one. Content with
    // null bytes needs its size passed explicitly, as in the 12-byte UTF-16 row, or QByteArray
    // would stop at the first null.
    std::optional<QByteArray> before;
    QList<Write> writes;
    // No value skips the byte comparison, for rows where only the values read back matter.
    std::optional<QByteArray> after;
    QList<TextRead> reads;
    // Defaulted and kept last so that rows without integer reads can leave it out.
    QList<IntRead> intReads = {};
};

void PrintTo(const IniCase& c, std::ostream* os)
{
    *os << c.name;
}

// Returns no value when the file cannot be opened, so a missing file compares unequal to an empty
// one. Opening without text mode keeps CR LF visible on Windows.
std::optional<QByteArray> fileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

// Replaces any earlier content, byte for byte. The QFile closes on return, so the bytes are on
// disk before the code under test opens the path. It returns void because the ASSERT macros
// require that.
void putBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// These three strings must stay above the table, which copies them during static initialization in
// order of definition. This one is expected unquoted, as plain UTF-8: a space inside a value needs
// no quotes.
const QString chinese = u"北京饭店 总机话单"_s;
// Written raw, this would start a section [other] holding a real key. The expected line is
// "x%0D%0A[other]%0D%0Akey=evil" in quotes, and looking up key in either section must still give
// the default.
const QString injection = u"x\r\n[other]\r\nkey=evil"_s;
const QString multiLine = u"a\\x.txt\r\nb\\y.txt\r\n"_s;

// Rewrites must touch as little as possible. In CommentsBlankLinesAndOrderKeptOnRewrite, "  a = 2"
// becomes "  a = 3" with its spacing kept, c=4 goes right after it, before the blank lines, and
// [NEW] is appended at the end with the file's own LF. With a repeated section, a write changes
// the first match, yet a read of "only" still finds 2 in the second [w_tel]. Percent signs also
// matter: quoted "D:\100%\a.txt" reads unchanged, while " 50%22 %0A" must come back without its
// %22 turning into a quote.
const IniCase cases[] = {
    {"MissingFileGivesDefaults",
     std::nullopt,
     {},
     std::nullopt,
     {{u"W_TEL"_s, u"TELFILENAME"_s, u"hoteltxt.txt"_s, u"hoteltxt.txt"_s}},
     {{u"W_TEL"_s, u"TELreftime"_s, 3, 3}}},
    {"MixedCaseSectionAndKeyBlanksIgnored",
     QByteArray("[w_tel]\r\n  TELFILENAME  =  C:\\in\\tel.txt  \r\n[W_Tel]\r\nTELreftime=7\r\n"),
     {},
     std::nullopt,
     {{u"W_TEL"_s, u"telfilename"_s, u"-"_s, u"C:\\in\\tel.txt"_s},
      {u"W_TEL"_s, u"teltime"_s, u"1900-01-01 00:00:00"_s, u"1900-01-01 00:00:00"_s},
      {u"other"_s, u"TELFILENAME"_s, u"-"_s, u"-"_s}},
     {{u"w_tel"_s, u"telreftime"_s, 3, 7}}},
    {"FirstOccurrenceWinsAndIsTheOneRewritten",
     QByteArray("[W_TEL]\r\nk=first\r\n[w_tel]\r\nK=second\r\nonly=2\r\n"),
     {{u"W_TEL"_s, u"K"_s, u"new"_s}, {u"w_tel"_s, u"added"_s, u"3"_s}},
     QByteArray("[W_TEL]\r\nk=new\r\nadded=3\r\n[w_tel]\r\nK=second\r\nonly=2\r\n"),
     {{u"W_TEL"_s, u"k"_s, u"-"_s, u"new"_s}, {u"W_TEL"_s, u"only"_s, u"-"_s, u"2"_s}}},
    {"CommentsBlankLinesAndOrderKeptOnRewrite",
     QByteArray("; x=0\n[W_TEL]\n# note=1\nb=1\n\n  a = 2\n\n\n[other]\nz=9\n"),
     {{u"w_tel"_s, u"A"_s, u"3"_s}, {u"W_TEL"_s, u"c"_s, u"4"_s}, {u"NEW"_s, u"x"_s, u"5"_s}},
     QByteArray("; x=0\n[W_TEL]\n# note=1\nb=1\n\n  a = 3\nc=4\n\n\n[other]\nz=9\n[NEW]\nx=5\n"),
     {{u"W_TEL"_s, u"# note"_s, u"-"_s, u"-"_s}, {u"other"_s, u"z"_s, u"-"_s, u"9"_s}}},
    {"CrLfKept",
     QByteArray("[W_TEL]\r\nTELreftime = 5\r\n"),
     {{u"W_TEL"_s, u"telreftime"_s, u"7"_s}, {u"w_tel"_s, u"teltime"_s, u"2024-05-06 07:08:09:0000"_s}},
     QByteArray("[W_TEL]\r\nTELreftime = 7\r\nteltime=2024-05-06 07:08:09:0000\r\n"),
     {{u"W_TEL"_s, u"teltime"_s, u"-"_s, u"2024-05-06 07:08:09:0000"_s}},
     {{u"W_TEL"_s, u"TELreftime"_s, 3, 7}}},
    {"NewFileWrittenWithCrLf",
     std::nullopt,
     {{u"W_TEL"_s, u"TELFILENAME"_s, u"hoteltxt.txt"_s},
      {u"w_tel"_s, u"teltime"_s, u"1900-01-01 00:00:00"_s}},
     QByteArray("[W_TEL]\r\nTELFILENAME=hoteltxt.txt\r\nteltime=1900-01-01 00:00:00\r\n"),
     {{u"W_TEL"_s, u"TELFILENAME"_s, u"-"_s, u"hoteltxt.txt"_s}}},
    {"LastLineWithoutLineEnd",
     QByteArray("[W_TEL]\nTELreftime=5"),
     {{u"W_TEL"_s, u"teltime"_s, u"t"_s}},
     QByteArray("[W_TEL]\nTELreftime=5\nteltime=t\n"),
     {},
     {{u"W_TEL"_s, u"TELreftime"_s, 3, 5}}},
    {"Utf8BomAcceptedAndKept",
     QByteArray("\xEF\xBB\xBF[W_TEL]\r\nTELreftime=5\r\n"),
     {{u"W_TEL"_s, u"TELFILENAME"_s, u"a.txt"_s}},
     QByteArray("\xEF\xBB\xBF[W_TEL]\r\nTELreftime=5\r\nTELFILENAME=a.txt\r\n"),
     {},
     {{u"W_TEL"_s, u"TELreftime"_s, 3, 5}}},
    {"WindowsPathStoredRaw",
     QByteArray("[W_TEL]\r\nTELFILENAME=C:\\temp\\new\r\n"),
     {{u"W_TEL"_s, u"teltime"_s, u"\\\\server\\share\\tel.txt"_s}},
     QByteArray("[W_TEL]\r\nTELFILENAME=C:\\temp\\new\r\nteltime=\\\\server\\share\\tel.txt\r\n"),
     {{u"W_TEL"_s, u"TELFILENAME"_s, u"-"_s, u"C:\\temp\\new"_s},
      {u"W_TEL"_s, u"teltime"_s, u"-"_s, u"\\\\server\\share\\tel.txt"_s}}},
    {"QuotedHumanWrittenValue",
     QByteArray("[W_TEL]\r\nTELFILENAME = \"C:\\Program Files\\x.txt\"\r\nb=\"D:\\100%\\a.txt\"\r\n"
                "half=\"open\r\nempty=\r\n"),
     {},
     std::nullopt,
     {{u"W_TEL"_s, u"TELFILENAME"_s, u"-"_s, u"C:\\Program Files\\x.txt"_s},
      {u"W_TEL"_s, u"b"_s, u"-"_s, u"D:\\100%\\a.txt"_s},
      {u"W_TEL"_s, u"half"_s, u"-"_s, u"\"open"_s},
      {u"W_TEL"_s, u"empty"_s, u"-"_s, u""_s}}},
    {"MultiLineValueRoundTrip",
     QByteArray("[W_TEL]\r\nTELFILENAME=old\r\nteltime=1\r\n"),
     {{u"W_TEL"_s, u"TELFILENAME"_s, multiLine}},
     QByteArray("[W_TEL]\r\nTELFILENAME=\"a\\x.txt%0D%0Ab\\y.txt%0D%0A\"\r\nteltime=1\r\n"),
     {{u"W_TEL"_s, u"TELFILENAME"_s, u"-"_s, multiLine}, {u"W_TEL"_s, u"teltime"_s, u"-"_s, u"1"_s}}},
    {"InjectedSectionStaysInsideTheValue",
     QByteArray("[W_TEL]\r\nteltime=1\r\n"),
     {{u"W_TEL"_s, u"TELFILENAME"_s, injection}},
     QByteArray("[W_TEL]\r\nteltime=1\r\nTELFILENAME=\"x%0D%0A[other]%0D%0Akey=evil\"\r\n"),
     {{u"W_TEL"_s, u"TELFILENAME"_s, u"-"_s, injection},
      {u"other"_s, u"key"_s, u"none"_s, u"none"_s},
      {u"W_TEL"_s, u"key"_s, u"none"_s, u"none"_s}}},
    {"ValuesThatCannotStandRawRoundTrip",
     std::nullopt,
     {{u"s"_s, u"padded"_s, u"  padded\t"_s},
      {u"s"_s, u"quoted"_s, u"\"quoted\""_s},
      {u"s"_s, u"quote"_s, u"\""_s},
      {u"s"_s, u"percent"_s, u" 50%22 %0A"_s},
      {u"s"_s, u"nul"_s, QString(u"a\0b"_s)}},
     std::nullopt,
     {{u"s"_s, u"padded"_s, u"-"_s, u"  padded\t"_s},
      {u"s"_s, u"quoted"_s, u"-"_s, u"\"quoted\""_s},
      {u"s"_s, u"quote"_s, u"-"_s, u"\""_s},
      {u"s"_s, u"percent"_s, u"-"_s, u" 50%22 %0A"_s},
      {u"s"_s, u"nul"_s, u"-"_s, QString(u"a\0b"_s)}}},
    {"ChineseValue",
     QByteArray("[W_TEL]\r\nteltime=时间\r\n"),
     {{u"W_TEL"_s, u"TELFILENAME"_s, chinese}},
     QByteArray("[W_TEL]\r\nteltime=时间\r\nTELFILENAME=") + chinese.toUtf8() + QByteArray("\r\n"),
     {{u"W_TEL"_s, u"TELFILENAME"_s, u"-"_s, chinese}, {u"W_TEL"_s, u"teltime"_s, u"-"_s, u"时间"_s}}},
    {"ReadInt",
     QByteArray("[W_TEL]\r\nword=abc\r\nmixed=12abc\r\nn=42\r\nneg = -5\r\nempty=\r\nquoted=\"8\"\r\n"),
     {},
     std::nullopt,
     {},
     {{u"W_TEL"_s, u"TELreftime"_s, 3, 3},
      {u"W_TEL"_s, u"word"_s, 3, 3},
      {u"W_TEL"_s, u"mixed"_s, 3, 3},
      {u"W_TEL"_s, u"n"_s, 3, 42},
      {u"W_TEL"_s, u"neg"_s, 3, -5},
      {u"W_TEL"_s, u"empty"_s, 3, 3},
      {u"W_TEL"_s, u"quoted"_s, 3, 8}}},
    {"NamesThatWouldNotReadBackAreRefused",
     QByteArray("[W_TEL]\r\nk=1\r\n"),
     {{u"W_TEL"_s, u"a=b"_s, u"v"_s, false},
      {u"W_TEL"_s, u"k\r\nx"_s, u"v"_s, false},
      {u"W_TEL"_s, u";k"_s, u"v"_s, false},
      {u"W_TEL"_s, u" k"_s, u"v"_s, false},
      {u"x]\r\n[y"_s, u"k"_s, u"v"_s, false},
      {u""_s, u"k"_s, u"v"_s, false}},
     QByteArray("[W_TEL]\r\nk=1\r\n"),
     {}},
    {"Utf16FileLeftAlone",
     QByteArray("\xFF\xFE[\0s\0]\0\r\0\n\0", 12),
     {{u"s"_s, u"k"_s, u"v"_s, false}},
     QByteArray("\xFF\xFE[\0s\0]\0\r\0\n\0", 12),
     {{u"s"_s, u"k"_s, u"-"_s, u"-"_s}}},
};

class TavroIniFile : public ::testing::TestWithParam<IniCase>
{
};

// Writes come before reads, so the expected values describe the file after the whole list of
// writes. The EXPECT checks let the remaining entries run after a mismatch, and the streamed key
// tells which entry failed.
TEST_P(TavroIniFile, ReadsAndWritesAsWindowsDoes)
{
    const IniCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(u"tavro.ini"_s);
    if (c.before)
        putBytes(file, *c.before);

    for (const Write& w : c.writes)
        EXPECT_EQ(TavroIni::writeText(file, w.section, w.key, w.value), w.ok) << w.key.toStdString();
    const std::optional<QByteArray> written = fileBytes(file);
    if (c.after) {
        EXPECT_EQ(written, c.after);
    }
    // A row without writes must find its starting state again; for MissingFileGivesDefaults both
    // sides hold no value, so no file may have appeared.
    if (c.writes.isEmpty()) {
        EXPECT_EQ(written, c.before);
    }

    for (const TextRead& r : c.reads)
        EXPECT_EQ(TavroIni::readText(file, r.section, r.key, r.def), r.expected) << r.key.toStdString();
    for (const IntRead& r : c.intReads)
        EXPECT_EQ(TavroIni::readInt(file, r.section, r.key, r.def), r.expected) << r.key.toStdString();
    // Compares with the state captured before the reads, which also catches a read that creates a
    // missing file.
    EXPECT_EQ(fileBytes(file), written) << "reading must not change the file";
}

// The lambda names each instance after its row, so a single case such as CrLfKept can be picked
// with a test filter.
INSTANTIATE_TEST_SUITE_P(Cases, TavroIniFile, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<IniCase>& info) { return info.param.name; });

// The calls without a file argument must look up the current directory anew each time; a path
// remembered from the first directory would fail after the switch to the second.
TEST(TavroIni, FollowsTheWorkingDirectory)
{
    QTemporaryDir first;
    QTemporaryDir second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    // Declared after the temporary directories, so it is destroyed before they remove themselves.
    CurrentDirGuard guard;

    ASSERT_TRUE(QDir::setCurrent(first.path()));
    EXPECT_EQ(TavroIni::path(),
              QDir::toNativeSeparators(QDir(first.path()).absoluteFilePath(u"tavro.ini"_s)));
    EXPECT_TRUE(TavroIni::writeText(u"W_TEL"_s, u"TELFILENAME"_s, u"first.txt"_s));

    ASSERT_TRUE(QDir::setCurrent(second.path()));
    EXPECT_EQ(TavroIni::path(),
              QDir::toNativeSeparators(QDir(second.path()).absoluteFilePath(u"tavro.ini"_s)));
    // The second directory has no file yet, so the default must come back although first.txt was
    // just stored in the other one.
    EXPECT_EQ(TavroIni::readText(u"W_TEL"_s, u"TELFILENAME"_s, u"hoteltxt.txt"_s), u"hoteltxt.txt"_s);
    EXPECT_EQ(TavroIni::readInt(u"W_TEL"_s, u"TELreftime"_s, 3), 3);
    EXPECT_TRUE(TavroIni::writeText(u"w_tel"_s, u"TELreftime"_s, u"9"_s));
    EXPECT_EQ(TavroIni::readInt(u"W_TEL"_s, u"telreftime"_s, 3), 9);

    // Explicit paths ignore the current directory. The first file still holds first.txt, and its
    // refresh value is the default 3, since the 9 went to the second file.
    const QString firstFile = QDir(first.path()).filePath(u"tavro.ini"_s);
    EXPECT_EQ(TavroIni::readText(firstFile, u"W_TEL"_s, u"TELFILENAME"_s, u"-"_s), u"first.txt"_s);
    EXPECT_EQ(TavroIni::readInt(firstFile, u"W_TEL"_s, u"TELreftime"_s, 3), 3);
}

// The typed settings read what the file holds under their section and key, in any case,
// and their default where it holds nothing usable; what they write reads back.
TEST(Settings, ReadTheirKeyOrTheirDefault)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = QDir(dir.path()).filePath(u"tavro.ini"_s);
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[w_tel]\r\ntelreftime=7\r\nTELmaxsize=big\r\nTELautopost=1\r\n"
               "[database]\r\nteltime=2026-12-14 08:00:00\r\n");
    // Flushes the buffered bytes to disk; the settings open the file by path and could otherwise
    // miss them.
    file.close();

    EXPECT_EQ(Settings::RefreshSeconds.readFrom(ini), 7);
    EXPECT_EQ(Settings::MaxFileSize.readFrom(ini), 32767) << "not a number: the default";
    EXPECT_TRUE(Settings::AutoPost.readFrom(ini));
    EXPECT_EQ(Settings::CallFile.readFrom(ini), u"hoteltxt.txt"_s);
    EXPECT_EQ(Settings::ReadTime.readFrom(ini), u"1900-01-01 00:00:00"_s) << "a key of another section";
    // Tells an absent key from a stored one, which readFrom alone cannot: it has just returned the
    // default for this same key.
    EXPECT_FALSE(Settings::CallFile.isSetIn(ini));

    ASSERT_TRUE(Settings::CallFile.writeTo(ini, u"calls.txt"_s));
    // The file held 1 here, so reading false afterwards shows that the stored value was replaced.
    ASSERT_TRUE(Settings::AutoPost.writeTo(ini, false));
    EXPECT_TRUE(Settings::CallFile.isSetIn(ini));
    EXPECT_EQ(Settings::CallFile.readFrom(ini), u"calls.txt"_s);
    EXPECT_FALSE(Settings::AutoPost.readFrom(ini));
    // A key that was not written keeps its 7 through both rewrites.
    EXPECT_EQ(Settings::RefreshSeconds.readFrom(ini), 7);
}

} // namespace
