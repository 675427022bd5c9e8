#pragma once
// Something that can be hidden: chart series and the target-curve handles.

/** Message thread. */
class Presentable {
public:
    virtual ~Presentable() = default;
    /** true hides, false shows. */
    virtual void setPresentation(bool hidden) { presentation = hidden; }
    /** true while hidden. */
    virtual bool getPresentation() const { return presentation; }

private:
    bool presentation = false;
};
