#ifndef OUTPUTBUTTON_H
#define OUTPUTBUTTON_H

class QFile;
class QFileSystemWatcher;
class QPushButton;

namespace velgor {
class GPIO;
}

// What the momentary and the latching button do alike: bind a line as an
// output, write its level and show it, and keep it an output.
namespace OutputButton {

// Exports the line and makes it an output, labels the button and watches the
// line's direction file. Returns false, and changes nothing, when the button
// is bound already. A line that a button of another running panel drives
// (LineClaim) is left as it is: gpio stays null, so that the button never
// writes, and the button is disabled.
bool bind(QPushButton *button, int number, int &gpioNumber, velgor::GPIO *&gpio,
          QFileSystemWatcher &watcher, QFile &directionFile);

// Writes the level that state stands for and shows it: blue high, gray low.
void writeLevel(QPushButton *button, velgor::GPIO *gpio, int state);

// Sets the line back to output when another program made it an input, at
// the level the button shows (state).
void guardDirection(velgor::GPIO *gpio, QFile &directionFile, int state);

} // namespace OutputButton

#endif // OUTPUTBUTTON_H
