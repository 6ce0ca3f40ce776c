#include "gpio.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace velgor {

namespace {

const char *const sysfsRoot = "/sys/class/gpio/";

// Empty on the legacy interface, else "chipX/".
std::string &chipDirectory()
{
    static std::string directory;
    return directory;
}

// Where export and unexport are, with a trailing slash.
std::string controlDirectory()
{
    return sysfsRoot + chipDirectory();
}

// Writes text to a file and returns 0, or the errno of the step that failed.
// sysfs takes one value per write(2) and answers a text it refuses on that
// very call. The stream is therefore unbuffered, so that the whole text goes
// out in one write whose answer is seen here, and never again at close.
int writeText(const std::string &file, const std::string &text, bool *opened)
{
    std::ofstream out;
    out.rdbuf()->pubsetbuf(nullptr, 0);
    out.open(file, std::ios::out | std::ios::trunc);
    *opened = out.is_open();
    if (!*opened)
        return errno ? errno : EIO;

    errno = 0;
    out << text;
    out.flush();
    int error = out ? 0 : (errno ? errno : EIO);
    out.close();
    if (!error && out.fail())
        error = errno ? errno : EIO;
    return error;
}

int reportWriteFailure(const std::string &file, int error, bool opened)
{
    errno = error;
    if (opened)
        perror(("GPIO: write failed to write file " + file).c_str());
    else
        perror("GPIO: write failed to open file ");
    return -1;
}

} // namespace

void useChipInterface(const std::string &chipEntry)
{
    chipDirectory() = chipEntry.empty() ? std::string() : chipEntry + "/";
}

std::string attributePath(int number, const std::string &attribute)
{
    std::ostringstream stream;
    stream << controlDirectory() << "gpio" << number << "/" << attribute;
    return stream.str();
}

GPIO::GPIO(int number)
    : number(number)
{
    std::ostringstream stream;
    stream << "gpio" << number;
    name = stream.str();
    path = controlDirectory() + name + "/";

    exportGPIO();
    // The kernel creates the line's attribute files, and udev adjusts their
    // permissions, a moment after the export; give both time to happen.
    usleep(250000);
}

GPIO::~GPIO()
{
    unexportGPIO();
}

int GPIO::getNumber()
{
    return number;
}

int GPIO::setDirection(GPIO_DIRECTION direction)
{
    switch (direction) {
    case INPUT:
        return write(path, "direction", "in");
    case OUTPUT:
        return write(path, "direction", "out");
    }
    return -1;
}

GPIO_DIRECTION GPIO::getDirection()
{
    return read(path, "direction") == "in" ? INPUT : OUTPUT;
}

int GPIO::setValue(GPIO_VALUE value)
{
    switch (value) {
    case LOW:
        return write(path, "value", "0");
    case HIGH:
        return write(path, "value", "1");
    }
    return -1;
}

GPIO_VALUE GPIO::getValue()
{
    return read(path, "value") == "0" ? LOW : HIGH;
}

int GPIO::setEdgeType(GPIO_EDGE edge)
{
    // The per-chip interface has no edge file: the step is left out there,
    // without a word, and the line is left without an interrupt.
    if (!chipDirectory().empty())
        return -1;
    switch (edge) {
    case NONE:
        return write(path, "edge", "none");
    case RISING:
        return write(path, "edge", "rising");
    case FALLING:
        return write(path, "edge", "falling");
    case BOTH:
        return write(path, "edge", "both");
    }
    return -1;
}

GPIO_EDGE GPIO::getEdgeType()
{
    if (!chipDirectory().empty())
        return NONE;
    const std::string edge = read(path, "edge");
    if (edge == "rising")
        return RISING;
    if (edge == "falling")
        return FALLING;
    if (edge == "both")
        return BOTH;
    return NONE;
}

int GPIO::write(std::string path, std::string filename, std::string value)
{
    const std::string file = path + filename;
    bool opened = false;
    const int error = writeText(file, value, &opened);
    return error ? reportWriteFailure(file, error, opened) : 0;
}

int GPIO::write(std::string path, std::string filename, int value)
{
    std::ostringstream stream;
    stream << value;
    return write(path, filename, stream.str());
}

std::string GPIO::read(std::string path, std::string filename)
{
    std::ifstream in(path + filename);
    if (!in.is_open())
        perror("GPIO: read failed to open file ");

    std::string text;
    std::getline(in, text);
    return text;
}

int GPIO::exportGPIO()
{
    const std::string file = controlDirectory() + "export";
    std::ostringstream stream;
    stream << number;
    bool opened = false;
    const int error = writeText(file, stream.str(), &opened);
    // A line exported earlier (by this panel's last run, say) is refused with
    // EBUSY, yet its directory is there and ready to use.
    if (!error || (opened && error == EBUSY))
        return 0;
    return reportWriteFailure(file, error, opened);
}

int GPIO::unexportGPIO()
{
    return write(controlDirectory(), "unexport", number);
}

} // namespace velgor
