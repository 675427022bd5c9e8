#pragma once
// The export page's slot matrix: one column per filter slot of the device (and one of
// channel names), one row per device output. The project's filter set is dragged onto a
// slot to export it there; a set in a slot is dragged onto the trash can to remove it. One
// device job at a time: the matrix and the page's controls are off until its result arrives.
// What the slots hold is read from the device by a job as well (a networked processor may
// take milliseconds per call), and the cells are drawn from that reading.
// Components on the message thread; the jobs on the DSP job pool.

#include "audio/AudioDeviceInfo.h"
#include "audio/FilterExportJob.h"
#include "dsp/MessageListenerHandler.h"
#include "dsp/jobs/DspJobBase.h"
#include "model/HalvoDocument.h"
#include "utils/FeatureKeys.h"
#include "view/pages/VolumePoller.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

/** Device output channel index to its row in the matrix. */
using ChannelRowMap = std::map<std::uint32_t, std::uint32_t>;

/** Runtime feature keys of the matrix. */
struct ExportMatrixFeatures {
    static constexpr const char* successMessage = halvo::features::exportSuccessBox; // false: no box after an export
};

/** Where the matrix hands its device jobs; tests replace it. Message thread. */
struct ExportMatrixServices {
    /** DspJobManager::addJob: takes over an export or removal job. */
    std::function<void(DspJobBase*)> addJob;
    /** DspJobManager::addJob: takes over a job that reads the slots. */
    std::function<void(DspJobBase*)> addReadJob;

    static ExportMatrixServices& current();
    static void restoreDefaults();
};

/**
 * What the matrix shows of a device, read in one go: the output channels and, per slot
 * column, the filter sets with their filters. The set and filter pointers belong to the
 * device and are used only to remove a set; every text is copied. Immutable once read.
 */
struct ExportMatrixContents {
    struct Filter {
        juce::String name, description;
        std::uint32_t channelIndex = 0;
    };
    struct Set {
        tunvik_io::FilterSet* set = nullptr;
        juce::String name, technology;
        std::vector<Filter> filters;
    };
    struct Slot {
        std::vector<Set> sets; // those with at least one filter
        juce::String error; // the text of a device exception while listing; the sets read before it stay
    };
    std::uint32_t outputCount = 0;
    std::vector<juce::String> channelNames; // OutputChannelInfo name per output
    ChannelRowMap rows; // device channel index to row
    std::uint32_t filterSlotCount = 0; // as the device gives it; the columns are max(1, count)
    std::vector<Slot> slots; // one per slot column
};

/**
 * Reads the matrix's contents from the device. Any thread (the device guards itself); a
 * fault inside the device counts as an exception of its slot. Takes one device call per
 * output, per slot set and per set's first filter, plus three.
 */
ExportMatrixContents readExportMatrixContents(const halvo::audio::AudioDeviceInfo& device);

/** One reading of the matrix's contents, posted by ExportMatrixReadJob. */
class ExportMatrixContentsMessage : public juce::Message {
public:
    ExportMatrixContentsMessage(std::shared_ptr<const ExportMatrixContents> c, std::uint32_t r)
        : contents(std::move(c)), reading(r)
    {
    }
    const std::shared_ptr<const ExportMatrixContents> contents; // null: the job was dropped before it read
    const std::uint32_t reading; // the matrix's number of the request
};

/**
 * Reads the slots off the message thread and posts one ExportMatrixContentsMessage. Holds its
 * own copy of the device entry, which keeps the device alive; a matrix gone meanwhile gets nothing.
 */
class ExportMatrixReadJob : public DspJob<ExportMatrixReadJob> {
public:
    ExportMatrixReadJob(
        utility::MessageTarget listener, const halvo::audio::AudioDeviceInfo& device, std::uint32_t reading);
    halvotoolbox::ERR_CODE run() override;
    void jobDropped() override;

private:
    const utility::MessageTarget listener;
    const halvo::audio::AudioDeviceInfo device;
    const std::uint32_t reading;
};

/** The outcome of one filter set removal. */
class FilterDeleteMessage : public juce::Message {
public:
    FilterDeleteMessage(bool ok_, const juce::String& text_, std::int32_t slot_) : ok(ok_), text(text_), slot(slot_) { }
    FilterDeleteMessage(const juce::String& text_, std::int32_t slot_) : ok(false), text(text_), slot(slot_) { }
    const bool ok;
    const juce::String text;
    const std::int32_t slot;
};

/**
 * Removes a filter set from a device slot and posts one FilterDeleteMessage. Holds its own
 * copy of the device entry, which keeps the device alive; a receiver gone meanwhile gets nothing.
 */
class FilterDeleteJob : public DspJob<FilterDeleteJob> {
public:
    FilterDeleteJob(utility::MessageTarget listener, tunvik_io::FilterSet* set,
        const halvo::audio::AudioDeviceInfo& device, std::int32_t slot);
    halvotoolbox::ERR_CODE run() override;
    void jobDropped() override;

private:
    const utility::MessageTarget listener;
    tunvik_io::FilterSet* const filterSet;
    const halvo::audio::AudioDeviceInfo device;
    const std::int32_t slot;
};

class ExportFilterComponent : public juce::Component, public juce::SettableTooltipClient {
public:
    explicit ExportFilterComponent(const ExportMatrixContents::Filter& filter);
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;
    const juce::String& getFilterName() const { return name; }

private:
    juce::String name;
    bool hover = false;
};

class ExportFilterSetComponent : public juce::Component,
                                 public juce::DragAndDropContainer,
                                 public juce::SettableTooltipClient {
public:
    ExportFilterSetComponent(const ExportMatrixContents::Set& set, std::uint32_t slot, const ChannelRowMap& rows);
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    tunvik_io::FilterSet* getFilterSet() const { return filterSet; }
    const juce::String& getSetName() const { return name; }
    std::uint32_t getSlot() const { return slot; }
    std::uint32_t getFirstRow() const { return firstRow; }
    std::uint32_t getLastRow() const { return lastRow; }
    std::uint32_t getFilterCount() const { return static_cast<std::uint32_t>(filters.size()); }

private:
    std::uint32_t rowOf(std::uint32_t channelIndex);

    tunvik_io::FilterSet* filterSet;
    juce::String name;
    std::uint32_t slot;
    std::uint32_t firstRow = 0xFFFFFFFFu;
    std::uint32_t lastRow = 0;
    bool hover = false;
    ChannelRowMap rows;
    std::vector<std::unique_ptr<ExportFilterComponent>> filters;
    std::vector<std::uint32_t> filterRows;
};

class ExportChannelListComponent : public juce::Component {
public:
    explicit ExportChannelListComponent(std::shared_ptr<const ExportMatrixContents> contents);
    void paint(juce::Graphics& g) override;

private:
    std::shared_ptr<const ExportMatrixContents> contents;
};

class ExportSlotListComponent : public juce::Component {
public:
    /** Shows the sets of the slot read into contents (none for a slot the reading lacks). */
    ExportSlotListComponent(std::shared_ptr<const ExportMatrixContents> contents, std::uint32_t slot);
    void paint(juce::Graphics& g) override;
    void resized() override;
    int getNumSets() const { return static_cast<int>(sets.size()); }
    ExportFilterSetComponent* getSet(int index) const { return sets.at(static_cast<std::size_t>(index)).get(); }

private:
    std::shared_ptr<const ExportMatrixContents> contents;
    std::uint32_t slot;
    std::vector<std::unique_ptr<ExportFilterSetComponent>> sets;
};

class DocumentFilterWrapperComponent : public juce::Component, public juce::DragAndDropContainer {
public:
    explicit DocumentFilterWrapperComponent(halvo::HalvoDocument::Ptr project);
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    halvo::HalvoDocument::Ptr getProject() const { return project; }

private:
    halvo::HalvoDocument::Ptr project;
    bool hover = false;
};

class ExportMatrixListBox;

class ExportMatrixListBoxModel : public juce::TableListBoxModel {
public:
    /** One row once the contents have been read, none before. */
    int getNumRows() override { return contents != nullptr ? 1 : 0; }
    void paintRowBackground(juce::Graphics&, int, int, int, bool) override { }
    void paintCell(juce::Graphics&, int, int, int, int, bool) override { }
    /** New cells from the latest reading; no device calls (the table remakes cells on every scroll). */
    juce::Component* refreshComponentForCell(int row, int columnId, bool selected, juce::Component* existing) override;
    void setContents(std::shared_ptr<const ExportMatrixContents> c) { contents = std::move(c); }

private:
    std::shared_ptr<const ExportMatrixContents> contents;
};

class ExportMatrixListBox : public juce::TableListBox,
                            public juce::DragAndDropTarget,
                            public utility::MessageListenerHandler<halvo::audio::FilterExportMessage>,
                            public utility::MessageListenerHandler<FilterDeleteMessage>,
                            public utility::MessageListenerHandler<ExportMatrixContentsMessage> {
public:
    /** Starts reading the device's slots (refresh); the columns and cells appear when the reading arrives. */
    ExportMatrixListBox(const halvo::audio::AudioDeviceInfo& device, IDeviceControls* controls);
    ~ExportMatrixListBox() override;

    /**
     * Reads the slots from the device again on the job pool; the matrix keeps showing the
     * previous reading until the new one arrives, and a later request supersedes an earlier one.
     */
    void refresh();
    /** A reading was requested and has not arrived yet. Drops and removals wait for it. */
    bool isReading() const { return reading; }
    /** The latest reading; null until the first one arrives. */
    std::shared_ptr<const ExportMatrixContents> getContents() const { return contents; }

    void deleteFilterSet(ExportFilterSetComponent* set);
    void setActiveSlot(std::int32_t slot) { activeSlot = slot; }
    std::int32_t getActiveSlot() const { return activeSlot; }
    std::int32_t getHoveredColumn() const { return hoveredColumn; }
    std::int32_t getShiftRow() const { return shiftRow; }
    /** The shift step for the matrix's height: height / outputs, 50 to 100. */
    int getShiftStep() const;
    ExportSlotListComponent* getSlotList(std::uint32_t slot) const;

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override { itemDragMove(details); }
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails&) override;
    void itemDropped(const SourceDetails& details) override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent&) override;
    void resized() override;
    void paintOverChildren(juce::Graphics& g) override;

    void handle(const halvo::audio::FilterExportMessage& message) override;
    void handle(const FilterDeleteMessage& message) override;
    void handle(const ExportMatrixContentsMessage& message) override;

private:
    void clearHover();
    void buildColumns();

    halvo::audio::AudioDeviceInfo device;
    std::uint32_t outputCount;
    std::int32_t hoveredColumn = -1;
    std::int32_t shiftRow = -1;
    std::int32_t activeSlot = -1;
    IDeviceControls* controls;
    std::unique_ptr<ExportMatrixListBoxModel> model;
    std::shared_ptr<const ExportMatrixContents> contents;
    std::uint32_t requested = 0; // number of the latest reading asked for
    bool reading = false;
};

class ExportTrashCanComponent : public juce::Component, public juce::DragAndDropTarget {
public:
    explicit ExportTrashCanComponent(ExportMatrixListBox& matrix);
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails&) override;
    void itemDragExit(const SourceDetails&) override;
    void itemDropped(const SourceDetails& details) override;
    void paint(juce::Graphics& g) override;

private:
    ExportMatrixListBox& matrix;
    juce::Image image;
    bool hover = false;
};
