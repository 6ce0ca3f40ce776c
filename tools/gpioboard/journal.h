// The journal of writes (--log FILE). A test that checks the order and
// timing of a program's writes needs them as the board received them, with
// the board's answer: the program itself may not report all of them.
#pragma once

#include <string>
#include <string_view>

namespace gpioboard {

class Journal
{
public:
    Journal() = default;
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;
    ~Journal() { close(); }

    // Starts a new, empty journal; false after saying why on stderr.
    bool open(const std::string &path);
    void close();

    // file: below /sys/class/gpio ("gpio5/value"); result: the answer
    // given, 0 or a negative errno. A line the journal's file refuses (a
    // full disk) is left out whole, said once on stderr with the reason,
    // and the journal goes on with the next line it can take.
    void write(std::string_view file, std::string_view text, int result);

private:
    // 0, or the errno that kept the whole line out.
    int append(const std::string &line);

    int fd = -1;
    std::string name;
    unsigned long dropped = 0;
};

} // namespace gpioboard
