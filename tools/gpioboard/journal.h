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
    // given, 0 or a negative errno.
    void write(std::string_view file, std::string_view text, int result);

private:
    int fd = -1;
};

} // namespace gpioboard
