/*
 * Holds the options the whole bench reads, prints its messages to stderr and writes its figures to
 * one tab-separated file. The three results functions share one handle, null until openResults()
 * and again after closeResults(), so every result() call belongs between the two. die() may be
 * called at any point, as it ends the children itself.
 */
#include "run.h"

#include "children.h"
#include "protocol.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

Options options;
std::string selfDir;

namespace {
FILE *results = nullptr;
}

void die(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "gpiobench: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    // std::exit does not unwind the stack, so local objects that own a child would not be
    // destroyed.
    endChildren();
    std::exit(1);
}

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
}

void sleepUntil(long long ns)
{
    timespec at { time_t(ns / 1000000000LL), long(ns % 1000000000LL) };
    // The deadline is absolute, so a sleep interrupted by a signal resumes towards the same moment
    // instead of starting over. The error comes as the return value, not in errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

void sleepMs(int ms)
{
    sleepUntil(monotonicNs() + ms * 1000000LL);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void openResults()
{
    results = std::fopen((options.out + "/results.tsv").c_str(), "w");
    if (!results)
        die("cannot write %s/results.tsv", options.out.c_str());
    std::fprintf(results, "section\tfigure\tsubject\trun\tvalue\tunit\n");
}

void closeResults()
{
    std::fclose(results);
    results = nullptr;
}

void result(const std::string &section, const std::string &figure, const std::string &subject,
            int run, double value, const char *unit)
{
    std::fprintf(results, "%s\t%s\t%s\t%d\t%.6g\t%s\n", section.c_str(), figure.c_str(),
                 subject.c_str(), run, value, unit);
    // Flushed after each figure, so those already measured are in the file even if the bench is
    // killed.
    std::fflush(results);
}

std::string logFile(const std::string &what)
{
    return options.out + "/logs/" + what + ".log";
}

} // namespace bench
