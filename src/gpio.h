#ifndef GPIO_H
#define GPIO_H

#include <string>

namespace velgor {

enum GPIO_DIRECTION {
    INPUT = 0,
    OUTPUT = 1
};

enum GPIO_VALUE {
    LOW = 0,
    HIGH = 1
};

enum GPIO_EDGE {
    NONE = 0,
    RISING = 1,
    FALLING = 2,
    BOTH = 3
};

// Where the lines are, for every GPIO object of the process. By default
// the legacy interface: a line is its sysfs number, exported through
// /sys/class/gpio/export, its files in /sys/class/gpio/gpioN/. On a kernel
// that has only the per-chip interface, a line is an offset on one chip:
// exported through /sys/class/gpio/chipX/export, its files in
// chipX/gpioY/, which has no edge file. Set once, before any line is made.
void useChipInterface(const std::string &chipEntry);
// The line's attribute file, as a watcher of it needs the path.
std::string attributePath(int number, const std::string &attribute);

// One kernel GPIO line, driven through the text files of /sys/class/gpio.
// Creating the object exports the line, destroying it unexports it; every
// other call opens, writes or reads, and closes one attribute file, so the
// object never caches what the kernel (or another program) may change.
class GPIO
{
public:
    explicit GPIO(int number);

    virtual int getNumber();
    virtual int setDirection(GPIO_DIRECTION direction);
    virtual GPIO_DIRECTION getDirection();
    virtual int setValue(GPIO_VALUE value);
    virtual GPIO_VALUE getValue();
    virtual int setEdgeType(GPIO_EDGE edge);
    virtual GPIO_EDGE getEdgeType();
    virtual ~GPIO();

protected:
    int write(std::string path, std::string filename, std::string value);
    int write(std::string path, std::string filename, int value);
    std::string read(std::string path, std::string filename);
    int exportGPIO();
    int unexportGPIO();

private:
    int number;
    std::string name;
    std::string path;
};

} // namespace velgor

#endif // GPIO_H
