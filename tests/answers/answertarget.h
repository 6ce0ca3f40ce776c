#ifndef ANSWERTARGET_H
#define ANSWERTARGET_H

// What the answer table runs on: the emulated board or a real kernel
// (rigtarget.cpp, tst_sysfsanswers), or the kernel model on the plain files
// of the unit tests' fixture (modeltarget.cpp, tst_modelanswers). The
// runner (tst_sysfsanswers.cpp) is the same for all.

#include "testchip.h"

#include "boardhandle.h"

#include <QList>
#include <QString>

#include <memory>

class AnswerTarget
{
public:
    virtual ~AnswerTarget() = default;

    // Each bool returns false after saying why in error().
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual QString error() const = 0;

    // The platform whose answers the table gives here (a kernel series,
    // boardPlatform() or modelPlatform()), and the target in a few words.
    virtual QString platform() const = 0;
    virtual QString describe() const = 0;
    virtual TestChip chip() const = 0;
    // The path of a file below the class directory, as the rows name it.
    virtual QString file(const QString &relative) const = 0;
    // The outside world holding an input line at a level.
    virtual bool drive(int line, bool level) = 0;
    // Every line named put back: an input, no edge, not inverted, held
    // low, not exported.
    virtual void resetLines(const QList<int> &lines) = 0;
    // Why a row cannot run here (it needs what this target cannot give, or
    // names a line the target must not write); empty where it can.
    virtual QString refusal(const struct Row &row) const
    {
        (void)row;
        return QString();
    }
};

// The chip the board and the model serve for the table: the kernel rig's
// dynamic one, or with GPIOPANEL_BOARD_PROFILE=bcm2835 a Raspberry Pi's.
const testrig::ChipLayout &answerChipLayout();

// The target this runner is built for.
std::unique_ptr<AnswerTarget> makeAnswerTarget();

#endif // ANSWERTARGET_H
