#include "measurements.h"

#include "protocol.h"
#include "run.h"

namespace bench {

void startLamps(Child &child, const Subject &subject, const Lines &lines, int count,
                const std::string &log, const char *platform)
{
    std::vector<std::string> env = lines.preloadEnv();
    env.push_back(std::string("QT_QPA_PLATFORM=") + platform);
    child.start({ selfDir + '/' + subject.binary, "lamps", std::to_string(count) }, env, log, true);
    child.expect(BENCH_READY, 30000, std::string(subject.name) + " (" + log + ")");
    waitQuiet(child.pid);
}

} // namespace bench
