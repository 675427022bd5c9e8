#pragma once
// The export page's slot matrix: one column per filter slot of the device (and one of
// channel names), one row per device output. The project's filter set is dragged onto a
// slot to export it there; a set in a slot is dragged onto the trash can to remove it. One
// device job at a time: the matrix and the page's controls are off until its result arrives.
// Components on the message thread; the jobs on the DSP job pool.

#include "audio/AudioDeviceInfo.h"
#include "audio/FilterExportJob.h"
#include "dsp/MessageListenerHandler.h"
#include "dsp/jobs/DspJobBase.h"
#include "model/HalvoDocument.h"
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
    static constexpr const char* successMessage = "7b2e90c4d1a65f38"; // bool, false: no box after an export
};

/** Where the matrix hands its device jobs; tests replace it. Message thread. */
struct ExportMatrixServices {
    /** DspJobManager::addJob: takes over the job. */
    std::function<void(DspJobBase*)> addJob;

    static ExportMatrixServices& current();
    static void restoreDefaults();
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
    explicit ExportFilterComponent(tunvik_io::Filter* filter);
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;
    const juce::String& getFilterName() const { return name; }

private:
    tunvik_io::Filter* filter;
    juce::String name;
    bool hover = false;
};

class ExportFilterSetComponent : public juce::Component,
                                 public juce::DragAndDropContainer,
                                 public juce::SettableTooltipClient {
public:
    ExportFilterSetComponent(
        tunvik_io::FilterSet* set, std::uint32_t slot, std::uint32_t outputCount, const ChannelRowMap& rows);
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
    std::uint32_t getFilterCount() const { return filterCount; }

private:
    std::uint32_t rowOf(tunvik_io::Filter* filter);

    tunvik_io::FilterSet* filterSet;
    juce::String name;
    std::uint32_t slot;
    std::uint32_t firstRow = 0xFFFFFFFFu;
    std::uint32_t lastRow = 0;
    std::uint32_t filterCount = 0;
    bool hover = false;
    ChannelRowMap rows;
    std::vector<std::unique_ptr<ExportFilterComponent>> filters;
    std::vector<std::uint32_t> filterRows;
};

class ExportChannelListComponent : public juce::Component {
public:
    explicit ExportChannelListComponent(halvo::audio::AudioDeviceInfo device);
    void paint(juce::Graphics& g) override;

private:
    halvo::audio::AudioDeviceInfo device;
};

class ExportSlotListComponent : public juce::Component {
public:
    /** Lists the slot's sets; a device fault or exception gives one "Export Error" box and the sets read so far. */
    ExportSlotListComponent(halvo::audio::AudioDeviceInfo device, std::uint32_t slot);
    void paint(juce::Graphics& g) override;
    void resized() override;
    int getNumSets() const { return static_cast<int>(sets.size()); }
    ExportFilterSetComponent* getSet(int index) const { return sets.at(static_cast<std::size_t>(index)).get(); }

private:
    halvo::audio::AudioDeviceInfo device;
    std::uint32_t slot;
    ChannelRowMap rows;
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
    explicit ExportMatrixListBoxModel(halvo::audio::AudioDeviceInfo d) : device(std::move(d)) { }
    int getNumRows() override { return 1; }
    void paintRowBackground(juce::Graphics&, int, int, int, bool) override { }
    void paintCell(juce::Graphics&, int, int, int, int, bool) override { }
    juce::Component* refreshComponentForCell(int row, int columnId, bool selected, juce::Component* existing) override;

private:
    halvo::audio::AudioDeviceInfo device;
};

class ExportMatrixListBox : public juce::TableListBox,
                            public juce::DragAndDropTarget,
                            public utility::MessageListenerHandler<halvo::audio::FilterExportMessage>,
                            public utility::MessageListenerHandler<FilterDeleteMessage> {
public:
    ExportMatrixListBox(const halvo::audio::AudioDeviceInfo& device, IDeviceControls* controls);
    ~ExportMatrixListBox() override;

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

private:
    void clearHover();
    void occupied();

    halvo::audio::AudioDeviceInfo device;
    std::uint32_t outputCount;
    std::int32_t hoveredColumn = -1;
    std::int32_t shiftRow = -1;
    std::int32_t activeSlot = -1;
    IDeviceControls* controls;
    std::unique_ptr<ExportMatrixListBoxModel> model;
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
