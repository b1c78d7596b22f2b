/*
 * Holds what depends on a node's type: which columns carry passwords, what a new check starts
 * with, and which settings deserve a message. The password functions name a column and, where
 * several values share it, a "||" field; the two text field functions then read or replace just
 * that field. The review is separate: it reads one node, changes nothing and appends findings to a
 * list, first those of the type, then those on e-mail and schedule. A finding's flag is true where
 * its message says that the check fails on every run or never runs, and false for the others. No
 * state is kept between calls.
 */
#include "tools/twcfg/TwCfgNodeRules.h"

#include <sys/stat.h>

#include <cctype>

#include "config/TwCfgSchedule.h"
#include "config/TwCfgSchema.h"
#include "config/TwNames.h"
#include "config/TwRecipients.h"
#include "config/TwSettingsText.h"
#include "platform/text/AsciiCase.h"

namespace {

using P = TwNodeProp;

// Both text field functions step over the separator with a literal 2, so its length cannot change
// without changing them.
constexpr const char kSeparator[] = "||";

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool IsSensor(int32_t type) {
    // The range test relies on the types from humidity to wetness having consecutive values that
    // belong to sensors alone.
    return type == TW_CHECK_TEMPERATURE || (type >= TW_CHECK_HUMIDITY && type <= TW_CHECK_WETNESS);
}

// The checks that pass Text3 on as the password of their log-on (unscrambled first): the mail,
// FTP, HTTP, SSH, RADIUS, database and SMPP checks, and the sensors' probe log database.
bool ReadsLogonPassword(int32_t type) {
    switch (type) {
        case TW_CHECK_POP3:
        case TW_CHECK_SMTP:
        case TW_CHECK_HTTP:
        case TW_CHECK_FTP:
        case TW_CHECK_SSH:
        case TW_CHECK_SFTP:
        case TW_CHECK_RADIUS:
        case TW_CHECK_ODBC:
        case TW_CHECK_DATABASE_QUERY:
        case TW_CHECK_ORACLE:
        case TW_CHECK_SMPP:
            return true;
        default:
            return IsSensor(type);
    }
}

// The option character at position, '\0' past the end, as the check threads read Text6.
char OptionAt(std::string_view options, size_t position) {
    // '\0' equals none of the option digits, so a text that is too short behaves like an option
    // that is not set: "0F" at position 2 falls to the unit MB.
    return position < options.size() ? options[position] : '\0';
}

bool IsDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           tw::platform::text::ToLower(text.substr(0, prefix.size())) == prefix;
}

// Whether the scan schedule gives the dispatcher a run time: an item of weekly days before the
// first item without a start.
bool ScheduleRuns(const std::string& text) {
    const CTwCfgScheduleList schedule(text.c_str());
    for (int index = 0; index < kTwMaxScheduleItems; ++index) {
        const CTwCfgSchedule item = schedule.GetItem(index);
        // Tested before the days because an item without a start ends the list. If item 0 has a
        // start but no day and item 1 has start 0, the result is false even when item 2 is
        // complete.
        if (item.StartTime <= 0) return false;
        for (int32_t day : item.Days) {
            if (day != 0) return true;
        }
    }
    return false;
}

void ReviewDiskSpace(const ITwCfgRecord& node, std::vector<TwNodeFinding>& out) {
    std::string options = node.GetText(P::Text6);
    const char unitOption = OptionAt(options, 2);
    const char* unit = unitOption == '1' ? "GB" : unitOption == '2' ? "percent" : "MB";
    const std::string limitText = node.GetText(P::Text7);
    const std::string_view limit = Trim(limitText);
    const int32_t value = TwKeyValueToInt(limitText.c_str());
    // Three outcomes: a limit read as 0 is reported as failing, plain digits pass, and other text
    // is reported with the number and unit in effect. With unit '2', "10 %" passes, since "10"
    // remains once the sign and the blank are removed; with unit '1' the same text is reported.
    if (value == 0) {
        out.push_back({P::Text7,
                       "Text7 \"" + limitText +
                           "\" reads as the limit 0: the disk space check gives state 8 (\"Disk "
                           "limit not defined properly\") on every run",
                       true});
    } else if (!IsDigits(limit) && !(unitOption == '2' && limit.back() == '%' &&
                                     IsDigits(Trim(limit.substr(0, limit.size() - 1))))) {
        // "10%" with the unit percent reads as it was meant.
        out.push_back({P::Text7,
                       "Text7 \"" + limitText + "\" is read as the number " +
                           std::to_string(value) + ", in " + unit +
                           " (the unit is Text6 position 2: '1' GB, '2' percent, other MB)",
                       false});
    }

    const std::string diskText = node.GetText(P::Text8);
    const std::string disk(Trim(diskText));
    // Only a path beginning with "/" is looked up on disk. "C:", a name beginning with a backslash
    // and a bare name such as data pass without a finding; "srv/data", "./data" and "~" are
    // reported as relative paths.
    if (disk.empty()) {
        out.push_back({P::Text8, "Text8 is empty: no file system to measure", false});
    } else if (disk.front() == '/') {
        struct stat st {};
        if (::stat(disk.c_str(), &st) != 0) {
            out.push_back(
                {P::Text8, "Text8 \"" + disk + "\" does not exist on this computer", false});
        }
    } else if (!(disk.size() == 2 && disk[1] == ':') && disk.front() != '\\' &&
               (disk.front() == '.' || disk.front() == '~' ||
                disk.find('/') != std::string::npos)) {
        out.push_back({P::Text8,
                       "Text8 \"" + disk +
                           "\" is a relative path: it is read as a share name of the computer "
                           "Text5; give a path beginning with \"/\"",
                       false});
    }
}

void ReviewEmail(const ITwCfgRecord& node, const TwNodeRulesContext& context,
                 std::vector<TwNodeFinding>& out) {
    const std::string flags = node.GetText(P::ActionFlags);
    const bool on = OptionAt(flags, 0) == '1';
    const std::string recipientsText = node.GetText(P::EmailOnFailure);
    const CTwRecipients recipients(recipientsText.c_str());
    if (recipients.GetCount() == 0) {
        if (on) {
            out.push_back({P::ActionFlags,
                           "ActionFlags position 0 is '1' but EmailOnFailure names no "
                           "recipient: no e-mail is sent on failure",
                           false});
        }
        return;
    }
    // No return here: the recipients are still examined while the flag is off, so one node can get
    // this finding and those of the loop.
    if (!on) {
        out.push_back({P::EmailOnFailure,
                       "EmailOnFailure names recipients but ActionFlags position 0 is not '1': "
                       "no e-mail is sent on failure",
                       false});
    }
    for (const CTwRecipient* item = recipients.GetFirst(); item != nullptr;
         item = recipients.GetNext()) {
        if (item->Group != 0) {
            // The caller must fill emailGroups before the review; with an empty context each group
            // recipient would be reported.
            if (!context.emailGroups.count(item->GroupID)) {
                out.push_back({P::EmailOnFailure,
                               "EmailOnFailure names the group ~" + std::to_string(item->GroupID) +
                                   ", which is no e-mail distribution group",
                               false});
            }
        } else if (item->Address.str().find('@') == std::string::npos) {
            out.push_back({P::EmailOnFailure,
                           "EmailOnFailure \"" + item->Address.str() +
                               "\" is neither an e-mail address nor a group (\"~N\")",
                           false});
        }
    }
}

}  // namespace

// A column's meaning changes with the type: Text8 is a secret for RADIUS but a file system for the
// disk space check. In each entry the second value is the "||" field counted from 0, so 2 is the
// third field, and -1 stands for the whole column. Types without a password get an empty list.
std::vector<TwNodePasswordField> TwNodePasswordFields(int32_t type) {
    std::vector<TwNodePasswordField> fields;
    if (ReadsLogonPassword(type)) fields.push_back({P::Text3, -1, true, "the log-on password"});
    switch (type) {
        case TW_CHECK_HTTP:
            fields.push_back({P::Text4, -1, true, "the proxy password"});
            break;
        case TW_CHECK_SNMP_GET:
            fields.push_back({P::Text7, -1, false, "the community"});
            break;
        case TW_CHECK_RADIUS:
            fields.push_back({P::Text8, -1, false, "the shared secret"});
            break;
        case TW_CHECK_SMTP_TO_POP3:
            fields.push_back({P::Text8, 2, false, "the POP3 password (its third \"||\" field)"});
            fields.push_back(
                {P::Text10, 3, true, "the own SMTP server's password (its fourth \"||\" field)"});
            break;
        default:
            break;
    }
    return fields;
}

std::optional<TwNodePasswordField> TwFindNodePasswordField(int32_t type, int prop) {
    for (const TwNodePasswordField& field : TwNodePasswordFields(type)) {
        // No type lists the same column twice, so the first match is the only one.
        if (field.prop == prop) return field;
    }
    return std::nullopt;
}

// Counts fields from 0; a negative number gives the whole text. For "a||b||c" and field 2, start
// moves from 0 to 3 to 6 and the rest, "c", is returned. A missing field gives "" just as an empty
// one does.
std::string TwNodeTextField(std::string_view text, int field) {
    if (field < 0) return std::string(text);
    size_t start = 0;
    for (int i = 0; i < field; ++i) {
        const size_t next = text.find(kSeparator, start);
        if (next == std::string_view::npos) return "";
        start = next + 2;
    }
    const size_t end = text.find(kSeparator, start);
    return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

// Missing separators are appended until the field exists, and the fields after it are kept. Field
// 2 of "a" set to "x" grows the text to "a||", then "a||||", and gives "a||||x"; field 1 of
// "a||b||c" gives "a||x||c". A value that itself holds "||" would shift the fields behind it.
std::string TwWithNodeTextField(std::string_view text, int field, std::string_view value) {
    if (field < 0) return std::string(value);
    std::string out(text);
    size_t start = 0;
    for (int i = 0; i < field; ++i) {
        size_t next = out.find(kSeparator, start);
        if (next == std::string::npos) {
            out += kSeparator;
            next = out.size() - 2;
        }
        start = next + 2;
    }
    size_t end = out.find(kSeparator, start);
    if (end == std::string::npos) end = out.size();
    out.replace(start, end - start, value);
    return out;
}

// The values are text even for number columns, and the pointers refer to string literals, so they
// stay valid after the return. The disk space entries work together: '2' at position 2 of "0F2"
// selects percent, which makes the limit "10" mean 10 percent.
std::vector<std::pair<int, const char*>> TwNewCheckDefaults(int32_t type) {
    struct Default {
        int32_t type;
        int prop;
        const char* value;
    };
    // A limit, port or time-out the check reads as 0 and fails with, options that select no
    // test; the ping waits 8000 ms for its reply.
    static constexpr Default kDefaults[] = {
        {TW_CHECK_ICMP_PING, P::Text7, "8000"},  {TW_CHECK_DISK_SPACE, P::Text8, "/"},
        {TW_CHECK_DISK_SPACE, P::Text6, "0F2"},  {TW_CHECK_DISK_SPACE, P::Text7, "10"},
        {TW_CHECK_NNTP, P::Text7, "119"},        {TW_CHECK_IMAP, P::Text7, "143"},
        {TW_CHECK_CITRIX_ICA, P::Text7, "1494"}, {TW_CHECK_SSH, P::Text7, "22"},
        {TW_CHECK_SFTP, P::Text7, "22"},         {TW_CHECK_SMPP, P::Text7, "2775"},
        {TW_CHECK_FILE, P::Text6, "000"},        {TW_CHECK_DIRECTORY, P::Text6, "000000"},
        {TW_CHECK_CPU_USAGE, P::Text7, "90"},    {TW_CHECK_VBSCRIPT, P::Number1, "60"},
        {TW_CHECK_VBSCRIPT, P::Text6, "10"},     {TW_CHECK_POWERSHELL, P::Number1, "60"},
        {TW_CHECK_POWERSHELL, P::Text6, "100"},
    };
    std::vector<std::pair<int, const char*>> defaults;
    for (const Default& entry : kDefaults) {
        if (entry.type == type) defaults.emplace_back(entry.prop, entry.value);
    }
    return defaults;
}

std::string TwNodeColumnName(int prop) {
    for (const TwCfgColumn& column : TwCfgTableOf(TwCfgKind::Node).columns) {
        // A property that is no column of the node table yields its number as text, so a caller
        // gets a printable name either way.
        if (column.prop == prop) return column.name;
    }
    return std::to_string(prop);
}

std::vector<TwNodeFinding> TwReviewNode(const ITwCfgRecord& node,
                                        const TwNodeRulesContext& context) {
    std::vector<TwNodeFinding> out;
    const int32_t type = node.GetNumber(P::Type);
    // Folders leave before the e-mail and schedule rules too, so nothing set on a folder is
    // reported here.
    if (type == TW_NODE_FOLDER) return out;
    switch (type) {
        case TW_CHECK_DISK_SPACE:
            ReviewDiskSpace(node, out);
            break;
        case TW_CHECK_HTTP: {
            const std::string host(Trim(node.GetText(P::Text5)));
            for (const char* scheme : {"http://", "https://"}) {
                if (StartsWithNoCase(host, scheme)) {
                    // Not repeated: a URL may carry an account and its password.
                    out.push_back({P::Text5,
                                   std::string("Text5 already carries \"") + scheme +
                                       "\": it is taken as the URL",
                                   false});
                }
            }
            break;
        }
        case TW_CHECK_PROCESS:
            if (Trim(node.GetText(P::Text7)).empty())
                out.push_back(
                    {P::Text7, "Text7 is empty: the process check names no process", false});
            break;
        case TW_CHECK_DNS:
            if (Trim(node.GetText(P::Text7)).empty())
                out.push_back(
                    {P::Text7, "Text7 is empty: the DNS check names no name to resolve", false});
            break;
        default:
            break;
    }
    ReviewEmail(node, context, out);
    // The schedule matters only in mode 1, so an unusable one stays unreported in other modes. The
    // finding names both columns, as either can be changed to resolve it.
    if (node.GetNumber(P::ScanMode) == 1 && !ScheduleRuns(node.GetText(P::ScanSchedule))) {
        out.push_back({P::ScanSchedule,
                       "ScanMode=1 and ScanSchedule \"" + node.GetText(P::ScanSchedule) +
                           "\" gives no run time (an item is \"e\" and seven day flags, one of "
                           "them '1', \";\" a start above 0, \";0\"): the check never runs",
                       true, P::ScanMode});
    }
    return out;
}
