#ifndef QUITONSIGNAL_H
#define QUITONSIGNAL_H

// Makes SIGTERM and SIGINT (a logout, a service stop, Ctrl-C) quit the
// application's event loop, as closing the window does, so that main
// returns and what is still to be written at the end (a recording) is.
// The handler only wakes the event loop; the quit runs there.
void quitOnSignals();

#endif // QUITONSIGNAL_H
