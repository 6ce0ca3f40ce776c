// panelcolours: what a screenshot of the panel shows, as one line of
// letters (R red, G gray, B blue), lamps 1-16 then buttons 1-8:
//   lamps GGGGRGGGGGGGGGGG buttons GGGGGGGG
// or "incomplete" while the panel is not all bound on screen. For the shell
// tests, which have no image reader of their own.

#include "panelrig.h"

#include <QImage>

#include <cctype>
#include <cstdio>

namespace {

// The colour's name's first letter, in capitals.
char letter(PanelPatch::Colour colour)
{
    return char(std::toupper(static_cast<unsigned char>(colourName(colour)[0])));
}

QByteArray letters(const QList<PanelPatch> &patches)
{
    QByteArray result;
    for (const PanelPatch &patch : patches)
        result += letter(patch.colour);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: panelcolours SCREENSHOT.png\n");
        return 2;
    }
    const QImage screen(QString::fromLocal8Bit(argv[1]));
    if (screen.isNull()) {
        std::fprintf(stderr, "panelcolours: cannot read %s\n", argv[1]);
        return 1;
    }
    const PanelPicture picture = findPanel(screen);
    if (!picture.complete()) {
        std::printf("incomplete\n");
        return 0;
    }
    std::printf("lamps %s buttons %s\n", letters(picture.lamps).constData(),
                letters(picture.buttons).constData());
    return 0;
}
