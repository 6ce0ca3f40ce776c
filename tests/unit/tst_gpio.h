// The GPIO class's suite, in two files: tst_gpio.cpp has a line's life and
// what its setters write and its getters read, tst_gpio_failures.cpp what it
// reports when the files or the kernel refuse it.
#ifndef TST_GPIO_H
#define TST_GPIO_H

#include "gpio.h"

#include <QObject>

using namespace velgor;

// Opens the class's own low-level calls to the tests.
class Line : public GPIO
{
public:
    using GPIO::GPIO;
    using GPIO::exportGPIO;
    using GPIO::unexportGPIO;
};

enum Operation { Direction, Value, Edge };

inline int set(GPIO &line, Operation operation, int value)
{
    switch (operation) {
    case Direction:
        return line.setDirection(static_cast<GPIO_DIRECTION>(value));
    case Value:
        return line.setValue(static_cast<GPIO_VALUE>(value));
    case Edge:
        return line.setEdgeType(static_cast<GPIO_EDGE>(value));
    }
    return 0;
}

inline int get(GPIO &line, Operation operation)
{
    switch (operation) {
    case Direction:
        return line.getDirection();
    case Value:
        return line.getValue();
    case Edge:
        return line.getEdgeType();
    }
    return -1;
}

inline const char *fileOf(Operation operation)
{
    switch (operation) {
    case Direction:
        return "direction";
    case Value:
        return "value";
    case Edge:
        return "edge";
    }
    return "";
}

Q_DECLARE_METATYPE(Operation)

class tst_Gpio : public QObject
{
    Q_OBJECT

private slots:
    void construction_data();
    void construction();
    void destructionUnexports();
    void setterTexts_data();
    void setterTexts();
    void outOfRangeWritesNothing_data();
    void outOfRangeWritesNothing();
    void getterRecognition_data();
    void getterRecognition();
    void unreadableFiles_data();
    void unreadableFiles();
    void writeToMissingFile();
    void refusedWriteIsReported_data();
    void refusedWriteIsReported();
    void kernelAnswerIsReported_data();
    void kernelAnswerIsReported();
    void writeFailingOnDevice();
    void exportOfExportedLine();
    void refusedExportIsReported();
    void chipInterface();
};

#endif
