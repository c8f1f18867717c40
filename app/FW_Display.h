#pragma once
#include <string>

// Opening the display without letting the toolkit abort the process when
// there is none: a run without a display has to end with a log and an exit
// code like any other.

// The toolkit platforms to try, in order, from the values of QT_QPA_PLATFORM,
// DISPLAY and WAYLAND_DISPLAY: the chosen or usual ones, then the platform
// without a display ("offscreen"), which always opens. Empty when nothing
// names a display.
std::string DisplayPlatforms(const std::string& Chosen, const std::string& X11Display,
                             const std::string& WaylandDisplay);

// Sets the platforms for the application object that is about to be
// created; false when no display is named at all (the object would abort)
// or the one named takes no connection (the object would fall back to the
// platform without a display). Always true where the system itself is the
// display.
bool PrepareDisplay();

// Around the application object's creation: the toolkit's messages are held
// back and, when Say, written afterwards as they would have been; a run
// without a display says it in its own words only.
void HoldToolkitMessages();
void ReleaseToolkitMessages(bool Say);

// With an application object: its windows can be seen.
bool OnDisplay();

// Starts the application object for a dialog of a run without a window and
// keeps it until the process ends; false when no display can be opened.
bool StartApplicationOnDisplay();
