#include "measurements.h"

#include "protocol.h"
#include "run.h"

namespace bench {

void startLamps(testrig::Process &child, const Subject &subject, const char *mode, const Lines &lines, int count,
                const std::string &log, const Platform *platform)
{
    std::vector<std::string> env = lines.preloadEnv();
    if (platform)
        env.insert(env.end(), platform->env.begin(), platform->env.end());
    else
        env.push_back("QT_QPA_PLATFORM=offscreen");
    startChild(child, { selfDir + '/' + subject.binary, mode, std::to_string(count) }, env, log, true);
    expectLine(child, BENCH_READY, 30000, std::string(subject.name) + " (" + log + ")");
    waitQuiet(child.pid());
}

} // namespace bench
