#pragma once
// A flag that charts and coordinate systems carry to draw themselves as blocked.

/** Not polymorphic; message thread. */
class VisuallyBlockable {
public:
    bool isBlocked() const { return blocked; }
    void setBlocked(bool shouldBeBlocked) { blocked = shouldBeBlocked; }

private:
    bool blocked = false;
};
