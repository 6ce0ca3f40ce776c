// One line of the board's write journal, written by the board and read back
// by the tests that check a program's writes:
//
//     <ms> <file> "<text>" <answer>
//
// ms: CLOCK_MONOTONIC in milliseconds with three decimals; file: the path
// below /sys/class/gpio as the program names it; text: what was written,
// quoted, with newline, tab, quote, backslash and other bytes outside
// printable ASCII escaped (\n \t \" \\ \xHH); answer: "ok" or the errno's
// name ("EIO"). Plain C++ only, so that Qt tests can include it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <time.h>

#include "hexdigit.h"

namespace gpioboard {

struct JournalEntry
{
    double ms = 0;
    std::string file;
    std::string text;
    std::string answer;
};

// The answer field for a write's errno (0 for none): "ok", or the errno's
// name as the C library gives it, the names the answer table and the
// kernel's trace use too.
inline std::string answerName(int error)
{
    if (error == 0)
        return "ok";
    const char *name = strerrorname_np(error);
    return name ? std::string(name) : "errno " + std::to_string(error);
}

// The errno an answer names, 0 for "ok"; -1 when it names none.
inline int answerErrno(std::string_view name)
{
    if (name == "ok")
        return 0;
    // Linux's errnos end below 134.
    for (int error = 1; error < 256; ++error) {
        const char *known = strerrorname_np(error);
        if (known && name == known)
            return error;
    }
    return -1;
}

inline std::string quoteJournalText(std::string_view text)
{
    std::string result = "\"";
    for (const unsigned char c : text) {
        switch (c) {
        case '\n':
            result += "\\n";
            break;
        case '\t':
            result += "\\t";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += char(c);
            break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", c);
                result += escape;
            } else {
                result += char(c);
            }
        }
    }
    return result + '"';
}

// The whole line, its newline included.
inline std::string formatJournalLine(const timespec &when, std::string_view file,
                                     std::string_view text, std::string_view answer)
{
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%lld.%03ld", static_cast<long long>(when.tv_sec) * 1000
                  + when.tv_nsec / 1000000, (when.tv_nsec / 1000) % 1000);
    std::string line = stamp;
    line += ' ';
    line += file;
    line += ' ';
    line += quoteJournalText(text);
    line += ' ';
    line += answer;
    line += '\n';
    return line;
}

// Reads one line (with or without its newline); false when it is not a
// journal line.
inline bool parseJournalLine(std::string_view line, JournalEntry *entry)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0)
        return false;
    const std::string stamp(line.substr(0, space));
    char *end = nullptr;
    entry->ms = std::strtod(stamp.c_str(), &end);
    if (!end || *end != '\0')
        return false;

    const size_t quote = line.find(" \"", space);
    if (quote == std::string_view::npos || quote == space)
        return false;
    entry->file = std::string(line.substr(space + 1, quote - space - 1));

    entry->text.clear();
    size_t i = quote + 2;
    for (; i < line.size() && line[i] != '"'; ++i) {
        char c = line[i];
        if (c == '\\') {
            if (++i >= line.size())
                return false;
            c = line[i];
            if (c == 'n') {
                c = '\n';
            } else if (c == 't') {
                c = '\t';
            } else if (c == 'x') {
                if (i + 2 >= line.size())
                    return false;
                const int high = kernelmodel::hexDigitValue(line[i + 1]);
                const int low = kernelmodel::hexDigitValue(line[i + 2]);
                if (high < 0 || low < 0)
                    return false;
                c = char(high * 16 + low);
                i += 2;
            }
        }
        entry->text += c;
    }
    if (i + 1 >= line.size() || line[i + 1] != ' ')
        return false;
    entry->answer = std::string(line.substr(i + 2));
    return !entry->answer.empty();
}

} // namespace gpioboard
