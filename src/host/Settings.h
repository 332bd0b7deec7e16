#pragma once

#include "database/Connection.h"

#include <QString>
#include <optional>

// A text setting's default is spelt as a literal, so that the table below is constexpr.
template <typename T> struct SettingDefault {
    using type = T;
};
template <> struct SettingDefault<QString> {
    using type = const char*;
};

// One setting of tavro.ini: where it stands and what it is when the file does not say.
// Read afresh at each call: a clerk or IT may edit the file while the program runs. A
// number or switch that is not a whole decimal number reads as its default.
template <typename T> struct Setting {
    const char* section;
    const char* key;
    typename SettingDefault<T>::type def;

    QString keyName() const { return QString::fromLatin1(key); }
    T defaultValue() const;
    T read() const;
    bool write(const T& value) const;
    // The same in a settings file other than the working directory's (the demo's).
    T readFrom(const QString& file) const;
    bool writeTo(const QString& file, const T& value) const;
    bool isSetIn(const QString& file) const;
};

// Every key the program reads or writes, with its default; nothing else names a key.
namespace Settings
{
// [W_TEL]: the import.
inline constexpr Setting<QString> CallFile{"W_TEL", "TELFILENAME", "hoteltxt.txt"};
// Seconds between two looks at the call-record file, at most a day.
inline constexpr Setting<int> RefreshSeconds{"W_TEL", "TELreftime", 3};
inline constexpr int LongestRefreshSeconds = 86'400;
// Bytes of call-record file above which the read stops and asks for a clean-up; 0 for no
// limit.
inline constexpr Setting<int> MaxFileSize{"W_TEL", "TELmaxsize", 32767};
// Seconds an importer waits for another workstation's import before trying at the next tick.
inline constexpr Setting<int> ImportWaitSeconds{"W_TEL", "TELimportwait", 2};
// Read the call-record file as soon as the file system says it changed (where that can be
// trusted); the look every TELreftime seconds goes on either way.
inline constexpr Setting<bool> WatchFile{"W_TEL", "TELwatchfile", true};
// Calls the grids keep in memory; the tables keep them all.
inline constexpr Setting<int> RealTimeRows{"W_TEL", "TELrealtimerows", 1000};
inline constexpr Setting<int> HistoryRows{"W_TEL", "TELhistoryrows", 1000};
// Post the real-time calls after every read.
inline constexpr Setting<bool> AutoPost{"W_TEL", "TELautopost", false};
// Charge a call that arrives after its guest checked out to that stay's account at once;
// off, such calls are listed for the clerk to post.
inline constexpr Setting<bool> PostLateCalls{"W_TEL", "TELpostlatecalls", false};
// Start the import as the window opens, as a front desk that runs it all day wants.
inline constexpr Setting<bool> AutoStart{"W_TEL", "TELautostart", false};
// Bounds of the waits on the database, in seconds (0 waits without bound).
inline constexpr Setting<int> DbConnectTimeout{"W_TEL", "TELdbconnecttimeout",
                                               Connection::Timeouts{}.connectS};
inline constexpr Setting<int> DbStatementTimeout{"W_TEL", "TELdbstatementtimeout",
                                                 Connection::Timeouts{}.statementS};
inline constexpr Setting<int> DbLockWait{"W_TEL", "TELdblockwait", Connection::Timeouts{}.lockWaitS};
// Where one business day ends and the next begins, "hh:mm", for the night audit.
inline constexpr Setting<QString> AuditTime{"W_TEL", "TELaudittime", "00:00"};
// Minutes without a call from the switchboard after which the link counts as silent (0:
// never), watched from the hour TELsilencefrom up to the hour TELsilenceto.
inline constexpr Setting<int> SilenceMinutes{"W_TEL", "TELsilence", 0};
inline constexpr Setting<int> SilenceFromHour{"W_TEL", "TELsilencefrom", 0};
inline constexpr Setting<int> SilenceToHour{"W_TEL", "TELsilenceto", 24};

// [w_tel]: the window.
// The time of the last read, shown in the window's time field.
inline constexpr Setting<QString> ReadTime{"w_tel", "teltime", "1900-01-01 00:00:00"};
// Where the window was when it was last closed, and how far the splitter stood from its
// default place at the window's width, in pixels; a width of 0 means never closed: the
// window opens centred.
inline constexpr Setting<int> WindowX{"w_tel", "winx", 0};
inline constexpr Setting<int> WindowY{"w_tel", "winy", 0};
inline constexpr Setting<int> WindowWidth{"w_tel", "winwidth", 0};
inline constexpr Setting<int> WindowHeight{"w_tel", "winheight", 0};
inline constexpr Setting<bool> WindowMaximized{"w_tel", "winmaximized", false};
inline constexpr Setting<int> SplitterOffset{"w_tel", "splitteroffset", 0};

// [hotel]: what heads the statement a guest is handed.
inline constexpr Setting<QString> HotelName{"hotel", "name", ""};
inline constexpr Setting<QString> HotelAddress{"hotel", "address", ""};

// [database]
inline constexpr Setting<QString> DatabaseUrl{"database", "url", ""};

// A whole-number setting that must lie from `lowest` to `highest`: its value, or its default
// where the file does not set it (no key, or nothing after the '='). Any other text gives
// nothing and is put into `refusedText`, for the message that names it.
std::optional<int> readWithin(const Setting<int>& setting, int lowest, int highest, QString* refusedText);
} // namespace Settings
