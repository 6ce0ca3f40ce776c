// The answer table on the emulated board, or on the real kernel
// (GPIOPANEL_BACKEND=kernel, in the kernel rig's virtual machine): the
// rig's chip at a dynamic base, on the board at 512 as on current kernels.
// The per-chip rows run where the chip has a chipX: on 7.3, and on the
// board with both interfaces (tst_sysfsanswers_both).

#include "answertable.h"
#include "answertarget.h"
#include "panelrig.h"

#include <QRegularExpression>

#include <sys/utsname.h>

namespace {

// The series this kernel is of, as the rig names it ("6.12"), or as its
// release starts.
QString kernelSeries()
{
    const QString named = QString::fromLocal8Bit(qgetenv("KERNELRIG_SERIES"));
    if (!named.isEmpty())
        return named;
    utsname system;
    if (uname(&system) != 0)
        return QStringLiteral("unknown");
    static const QRegularExpression series(QStringLiteral("^\\d+\\.\\d+"));
    return series.match(QString::fromLatin1(system.release)).captured(0);
}

class RigTarget : public AnswerTarget
{
public:
    // The board serves the interfaces GPIOPANEL_BOARD_SYSFS names (its
    // --sysfs: both for the per-chip rows), the legacy one alone by default.
    bool start() override
    {
        rig.setBoardSysfs(QString::fromLocal8Bit(qgetenv("GPIOPANEL_BOARD_SYSFS")));
        if (!onKernel() && answerChipLayout().kind != kernelmodel::ChipKind::Simulated)
            return rig.startBoard(PanelRig::optionsOf(answerChipLayout()));
        return rig.startChip(ChipBase::Dynamic);
    }
    bool stop() override { return rig.stop(); }
    QString error() const override { return rig.error(); }
    QString platform() const override { return onKernel() ? kernelSeries() : boardPlatform(); }
    QString describe() const override
    {
        return QStringLiteral("%1 on %2, chip %3")
            .arg(onKernel() ? QStringLiteral("kernel %1").arg(platform()) : QStringLiteral("the emulated board"),
                 rig.mountPoint(), rig.chip().describe());
    }
    TestChip chip() const override { return rig.chip(); }
    QString file(const QString &relative) const override { return rig.file(relative); }
    bool drive(int line, bool level) override { return rig.drive(line, level); }
    void resetLines(const QList<int> &lines) override { rig.resetLines(lines); }

private:
    static bool onKernel() { return PanelRig::backend() == PanelRig::Kernel; }
    PanelRig rig;
};

} // namespace

std::unique_ptr<AnswerTarget> makeAnswerTarget()
{
    return std::make_unique<RigTarget>();
}
