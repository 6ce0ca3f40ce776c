// The answer table on the kernel model (tools/kernelmodel) as the unit
// tests meet it: a KernelChip on the plain files of a SysfsFixture, under
// umockdev's preload. The chip is the board's: 32 lines at base 512,
// labelled gpio-mockup-A, or a Raspberry Pi's (answerChipLayout()). Each row gets a fresh testbed and chip, which
// puts every line back.

#include "answertable.h"
#include "answertarget.h"
#include "kernelchip.h"
#include "sysfsfixture.h"

#include <QCoreApplication>

namespace {

class ModelTarget : public AnswerTarget
{
public:
    bool start() override
    {
        requireMockedSysfs(qPrintable(QCoreApplication::applicationFilePath()));
        make();
        QString why;
        if (!TestChip::find(sysfs->classDir(), QString(), &testChip, &why))
            return fail(why);
        return true;
    }
    bool stop() override
    {
        kernelChip.reset();
        sysfs.reset();
        return true;
    }
    QString error() const override { return m_error; }
    QString platform() const override { return modelPlatform(); }
    QString describe() const override
    {
        return QStringLiteral("the kernel model on plain files in %1, chip %2").arg(sysfs->classDir(), testChip.describe());
    }
    TestChip chip() const override { return testChip; }
    QString file(const QString &relative) const override { return sysfs->path(relative); }
    bool drive(int line, bool level) override
    {
        const int error = kernelChip->drive(line, level);
        if (error)
            return fail(QStringLiteral("the model refuses to drive line %1: %2").arg(line).arg(errnoName(error)));
        return true;
    }
    void resetLines(const QList<int> &) override
    {
        make();
        m_error.clear();
    }

private:
    void make()
    {
        kernelChip.reset();
        sysfs.reset(new SysfsFixture);
        kernelChip.reset(new KernelChip(*sysfs, answerChipLayout()));
    }
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    std::unique_ptr<SysfsFixture> sysfs;
    std::unique_ptr<KernelChip> kernelChip;
    TestChip testChip;
    QString m_error;
};

} // namespace

std::unique_ptr<AnswerTarget> makeAnswerTarget()
{
    return std::make_unique<ModelTarget>();
}
