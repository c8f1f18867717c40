#pragma once

// The hourglass over the whole application while it lives; the cursor that
// was in effect comes back when it ends, whichever way the scope is left.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};
