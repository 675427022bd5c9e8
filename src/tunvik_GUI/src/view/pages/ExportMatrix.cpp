/*
 * Shows the filter slots of an output device as a matrix, and lets the user drag a project into a
 * slot or a filter set onto the trash can. Jobs do the slow device work and post messages back to
 * the list box, which takes them in through its handle overloads. A reading becomes one shared
 * constant snapshot, from which the columns, sets and filters are built anew. A request number
 * ties each snapshot to its request, so late answers are dropped. While a reading is pending or
 * the box is disabled, drops and removals are refused.
 */
#include "view/pages/ExportMatrix.h"

#include "audio/AudioManager.h"
#include "dsp/DspJobManager.h"
#include "model/StringFormatter.h"
#include "utils/FeatureHolder.h"
#include "utils/Log.h"
#include "utils/NativeException.h"
#include "utils/ResourceManager.h"
#include "utils/UserMessages.h"
#include "utils/Utf8Text.h"
#include "utils/Utilities.h"
#include "view/components/MessageBoxes.h"
#include "view/components/TaskManager.h"
#include "view/windows/DeviceNotices.h"

#include <algorithm>

namespace {

const juce::Colour lightBlue(0xffadd8e6);
const juce::Colour lightGreen(0xff90ee90);
const juce::Colour lightGrey(0xffd3d3d3);
const juce::Colour darkBlue(0xff00008b);
const juce::Colour whiteSmoke(0xfff5f5f5);
/** The matrix's own background, under the rows' tints. */
const juce::Colour matrixBackground = juce::Colours::white;
// The set positions, the slot column's tints and the table's row height all build on this value,
// so they line up only while they share it.
constexpr int channelRowHeight = 50;

// Device strings may be null; those become an empty string instead of being decoded.
juce::String text(const char* s)
{
    return s != nullptr ? halvo::lenientUtf8ToString(s) : juce::String();
}

/**
 * Why a drop or a removal was refused. A processor that the connection watch saw go is told as
 * such, with the rescan that may bring it back, so that the user does not wait for an operation
 * that is not running; every other refusal waits for the job under way.
 */
void refusalBox()
{
    auto* notices = DeviceNotices::getInstance();
    auto* audio = halvo::audio::AudioManager::getInstance();
    // With a rescan already running this branch is skipped, so the user gets the occupied message
    // and is not offered a second rescan.
    if (notices->has(DeviceNotices::Kind::lost) && !audio->isRescanning()) {
        const auto name = audio->getCurrentDevice().getDisplayName();
        if (showOkCancelBox(juce::MessageBoxIconType::WarningIcon, TRANS("EP_NotConnectedTitle"),
                StringFormatter(TRANS("EP_NotConnectedMessage")).arg(name)))
            notices->rescan();
        // Returns after a cancel too, so that one refusal does not bring up two boxes.
        return;
    }
    showTranslatedMessageBox(juce::MessageBoxIconType::InfoIcon, "EP_DeviceOccupied");
}

} // namespace

// ---------------------------------------------------------------------------------------

namespace {
ExportMatrixServices defaultServices()
{
    ExportMatrixServices s;
    s.addJob = [](DspJobBase* job) { DspJobManager::getInstance()->addJob(job); };
    // Copies the function as it is now. Replacing addJob later leaves the read jobs on the default
    // queue unless addReadJob is replaced as well.
    s.addReadJob = s.addJob;
    return s;
}
} // namespace

ExportMatrixServices& ExportMatrixServices::current()
{
    // Built on the first call and handed out by reference, so a replaced function takes effect for
    // the jobs queued after it.
    static ExportMatrixServices services = defaultServices();
    return services;
}

void ExportMatrixServices::restoreDefaults()
{
    // Assigns into the same object, so references obtained earlier see the defaults again.
    current() = defaultServices();
}

// Works in two stages with different reach: a failure in the channel list or slot count ends the
// reading with a single error column, while a failure inside a slot marks that column and the next
// slot is still read.
ExportMatrixContents readExportMatrixContents(const halvo::audio::AudioDeviceInfo& device)
{
    const ScopedSeTranslator translator;
    ExportMatrixContents contents;
    try {
        contents.outputCount = callGuarded([&] { return device.getNumOutputChannels(); });
        const auto n = contents.outputCount;
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto info
                = callGuarded([&] { return device.getOutputChannelInfo(false, i, static_cast<std::int32_t>(n)); });
            // Names are kept by loop position, and rows maps the device's own index to that
            // position. If output 0 reports index 5, rows[5] is 0 and a filter for channel 5 lands
            // in the top row. A negative index falls back to the loop position.
            contents.channelNames.push_back(info.name);
            // When two outputs give the same index, the later one wins.
            contents.rows[static_cast<std::uint32_t>(info.index >= 0 ? info.index : static_cast<std::int32_t>(i))] = i;
        }
        contents.filterSlotCount = callGuarded([&] { return device.getNumFilterSlots(); });
    } catch (const std::exception& e) {
        // Without the channels or the slot count the one column shows nothing but the error.
        contents.slots.resize(1);
        contents.slots[0].error = halvo::lenientUtf8ToString(e.what());
        return contents;
    }
    // A device that reports no slots still gets one column, matching the single column that
    // buildColumns adds in that case.
    contents.slots.resize(std::max(1u, contents.filterSlotCount));
    for (std::uint32_t slot = 0; slot < contents.slots.size(); ++slot) {
        auto& column = contents.slots[slot];
        try {
            // There is no count to go by: the loop ends when the device returns false for an
            // index. A skipped set still advances the index, so the sets after it are found.
            for (std::uint32_t index = 0;; ++index) {
                tunvik_io::FilterSet* set = nullptr;
                if (!callGuarded([&] { return device.getFilterSet(slot, index, &set); }))
                    break;
                tunvik_io::Filter* first = nullptr;
                // Probes for a first filter; a set without one gets no entry. The probed pointer
                // itself is not used further.
                if (set == nullptr || !callGuarded([&] { return device.getFilter(set, 0, &first); }))
                    continue;
                ExportMatrixContents::Set entry;
                // The device's own pointer is kept in the snapshot, because a later removal has to
                // hand this same set back to the device.
                entry.set = set;
                entry.name = text(callGuarded([&] { return set->getName(); }));
                entry.technology = text(callGuarded([&] { return set->getTechnology(); }));
                for (std::uint32_t i = 0;; ++i) {
                    tunvik_io::Filter* filter = nullptr;
                    // A null filter ends this list, whereas a null set above is merely skipped.
                    if (!callGuarded([&] { return set->getFilter(i, &filter); }) || filter == nullptr)
                        break;
                    entry.filters.push_back({text(callGuarded([&] { return filter->getName(); })),
                        text(callGuarded([&] { return filter->getDescription(); })),
                        callGuarded([&] { return filter->getChannelIndex(); })});
                }
                column.sets.push_back(std::move(entry));
            }
        } catch (const std::exception& e) {
            // Sets read before the failure stay in the column, next to the error text.
            column.error = halvo::lenientUtf8ToString(e.what());
        }
    }
    return contents;
}

ExportMatrixReadJob::ExportMatrixReadJob(
    utility::MessageTarget target, const halvo::audio::AudioDeviceInfo& d, std::uint32_t r)
    : DspJob<ExportMatrixReadJob>(noJobGroup, "ExportMatrixReadJob"), listener(std::move(target)), device(d), reading(r)
{
}

// Returns OK on each path. Failures travel in the message instead, as error texts in the contents
// or as null contents.
halvotoolbox::ERR_CODE ExportMatrixReadJob::run()
{
    // A matrix that is gone needs no reading.
    if (!listener.isReceiving())
        return halvotoolbox::OK;
    try {
        listener.post(new ExportMatrixContentsMessage(
            std::make_shared<const ExportMatrixContents>(readExportMatrixContents(device)), reading));
    } catch (...) {
        // Something other than a standard exception: the matrix keeps its previous reading.
        listener.post(new ExportMatrixContentsMessage(nullptr, reading));
    }
    return halvotoolbox::OK;
}

// Even a job that does not run has to answer: the list box clears its reading flag on the message
// with the matching number, and would otherwise go on refusing drops.
void ExportMatrixReadJob::jobDropped()
{
    listener.post(new ExportMatrixContentsMessage(nullptr, reading));
}

FilterDeleteJob::FilterDeleteJob(
    utility::MessageTarget target, tunvik_io::FilterSet* set, const halvo::audio::AudioDeviceInfo& d, std::int32_t s)
    : DspJob<FilterDeleteJob>(noJobGroup, "FilterDeleteJob"),
      listener(std::move(target)),
      filterSet(set),
      device(d),
      slot(s)
{
}

halvotoolbox::ERR_CODE FilterDeleteJob::run()
{
    const ScopedSeTranslator translator;
    juce::String name;
    try {
        // The name is wanted just for the task text below, so a failure to read it is swallowed
        // and the removal goes ahead with an empty name.
        name = text(callGuarded([this] { return filterSet->getName(); }));
    } catch (const std::exception&) {
    }
    const ScopedTask task("Deleting filter set '" + name + "' from device...", true);
    try {
        // A refusal and an exception are told apart: a refusal arrives as false with no text, and
        // the list box then asks the audio manager for the last error. An exception brings its own
        // text.
        const bool ok = callGuarded([this] { return device.discardFilter(filterSet); });
        listener.post(new FilterDeleteMessage(ok, {}, slot));
    } catch (const std::exception& e) {
        listener.post(new FilterDeleteMessage(halvo::lenientUtf8ToString(e.what()), slot));
    }
    return halvotoolbox::OK;
}

void FilterDeleteJob::jobDropped()
{
    // Reported as a refusal without text, so that the list box still unlocks itself and the
    // controls.
    listener.post(new FilterDeleteMessage(false, {}, slot));
}

// ---------------------------------------------------------------------------------------

ExportFilterComponent::ExportFilterComponent(const ExportMatrixContents::Filter& filter) : name(filter.name)
{
    juce::String tip = name;
    if (filter.description.isNotEmpty())
        tip << ":\n" << filter.description;
    setTooltip(tip);
}

void ExportFilterComponent::mouseEnter(const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void ExportFilterComponent::mouseExit(const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void ExportFilterComponent::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    g.setColour(whiteSmoke);
    g.fillRoundedRectangle(1.0f, 1.0f, w - 2.0f, h - 2.0f, 6.0f);
    g.setColour(juce::Colours::blue);
    g.setFont(juce::Font(14.0f));
    g.drawText(name, 3, 3, getWidth() - 6, getHeight() - 4, juce::Justification::centred, true);
    if (hover)
        g.drawRoundedRectangle(1.0f, 1.0f, w - 2.0f, h - 2.0f, 6.0f, 1.2f);
}

// ---------------------------------------------------------------------------------------

ExportFilterSetComponent::ExportFilterSetComponent(
    const ExportMatrixContents::Set& set, std::uint32_t slot_, const ChannelRowMap& rows_)
    : filterSet(set.set), name(set.name), slot(slot_), rows(rows_)
{
    // Filters and filterRows grow in step and are read by the same index in resized. The first and
    // last row mark the span the set covers, so a set with filters in rows 2 and 4 also stretches
    // over row 3.
    for (const auto& filter : set.filters) {
        const std::uint32_t row = rowOf(filter.channelIndex);
        firstRow = std::min(firstRow, row);
        lastRow = std::max(lastRow, row);
        auto component = std::make_unique<ExportFilterComponent>(filter);
        addAndMakeVisible(*component);
        filters.push_back(std::move(component));
        filterRows.push_back(row);
    }
    juce::String tip = name;
    if (set.technology.isNotEmpty())
        tip << ":\n" << set.technology;
    setTooltip(tip);
}

// Works on this component's own copy of the map, so the entry added for an unknown channel does
// not reach the shared snapshot. For a known channel emplace changes nothing and returns the
// existing row.
std::uint32_t ExportFilterSetComponent::rowOf(std::uint32_t channelIndex)
{
    // A channel the device does not list is shown in the first row.
    return rows.emplace(channelIndex, 0u).first->second;
}

void ExportFilterSetComponent::mouseEnter(const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void ExportFilterSetComponent::mouseExit(const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void ExportFilterSetComponent::mouseDrag(const juce::MouseEvent&)
{
    // Drag events keep coming while the mouse moves, so a running drag must not be started again.
    // The trash can matches this exact text, and the matrix, which looks for FilterIn, ignores it.
    // The empty image makes JUCE use a snapshot of the component.
    if (!isDragAndDropActive())
        startDragging("FilterOut", this, juce::ScaledImage(), true);
}

void ExportFilterSetComponent::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    // Only the hovered set is tinted: a transparent fill of the whole cell drew nothing, yet
    // cost as much as the rest of the matrix together.
    if (hover) {
        g.setColour(lightBlue.withAlpha(0.2f));
        g.fillRoundedRectangle(2.0f, 2.0f, w - 4.0f, h - 4.0f, 6.0f);
    }
    const juce::Font font(14.0f, juce::Font::bold);
    g.setFont(font);
    g.setColour(darkBlue); // on the light matrix white would not show
    const float textWidth = font.getStringWidthFloat(name);
    juce::Graphics::ScopedSaveState state(g);
    // Turns the text to read upwards and places its start so that it is centred. With a height of
    // 150 and a text width of 90 the start is at y 120, and the text runs up to y 30.
    g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi)
                       .translated(2.0f, h - (h - textWidth) / 2.0f));
    g.drawText(name, 0, 0, getHeight() - 5, 16, juce::Justification::centredLeft, false);
    if (hover) {
        g.setColour(juce::Colours::blue);
        g.drawRoundedRectangle(2.0f, 2.0f, w - 4.0f, h - 4.0f, 6.0f, 1.5f);
    }
}

void ExportFilterSetComponent::resized()
{
    // Rows count from the set's own top, since the component itself starts at firstRow. A filter
    // in row 4 of a set starting at row 2 sits at y 108, and its height of 34 leaves 8 pixels
    // above and below. The left 18 pixels are kept for the upright name.
    for (std::size_t i = 0; i < filters.size(); ++i)
        filters[i]->setBounds(
            18, static_cast<int>(filterRows[i] - firstRow) * channelRowHeight + 8, getWidth() - 26, 34);
}

// ---------------------------------------------------------------------------------------

ExportChannelListComponent::ExportChannelListComponent(std::shared_ptr<const ExportMatrixContents> c)
    : contents(std::move(c))
{
    // Painted once into a picture that each frame copies (see ExportSlotListComponent).
    setOpaque(true);
    setBufferedToImage(true);
}

void ExportChannelListComponent::paint(juce::Graphics& g)
{
    g.fillAll(matrixBackground);
    const std::uint32_t n = contents != nullptr ? contents->outputCount : 0;
    if (n == 0)
        return;
    // The early return above keeps this from dividing by zero. With the row height set by the list
    // box, the result is the 50 pixels used for the slot columns.
    const int h = getHeight() / static_cast<int>(n);
    g.setFont(juce::Font(15.0f));
    for (std::uint32_t i = 0; i < n; ++i) {
        const int y = static_cast<int>(i) * h;
        g.setColour(lightBlue.withAlpha(i % 2 == 1 ? 0.2f : 0.05f));
        g.fillRect(0, y, getWidth(), h);
        g.setColour(darkBlue);
        g.drawText(contents->channelNames[i], 0, y, getWidth(), h, juce::Justification::centred, false);
    }
    g.setColour(lightGrey);
    g.drawVerticalLine(getWidth() - 1, 0.0f, static_cast<float>(getHeight()));
}

// ---------------------------------------------------------------------------------------

ExportSlotListComponent::ExportSlotListComponent(std::shared_ptr<const ExportMatrixContents> c, std::uint32_t s)
    : contents(std::move(c)), slot(s)
{
    // The column, its sets and their filters are painted once into a picture that each frame
    // copies: an unchanged page repainted dozens of rounded cells and their texts every time.
    // A hover or a new set repaints its part of the picture. Opaque: the tints lie on the
    // matrix's white.
    setOpaque(true);
    setBufferedToImage(true);
    // Before the first reading there are no contents, and a column can ask for a slot the snapshot
    // lacks; both give an empty column.
    if (contents == nullptr || slot >= contents->slots.size())
        return;
    for (const auto& set : contents->slots[slot].sets) {
        // The children are made once from this snapshot. New contents reach the screen through new
        // components, not by updating these.
        auto component = std::make_unique<ExportFilterSetComponent>(set, slot, contents->rows);
        addAndMakeVisible(*component);
        sets.push_back(std::move(component));
    }
}

void ExportSlotListComponent::paint(juce::Graphics& g)
{
    g.fillAll(matrixBackground);
    const std::uint32_t n = contents != nullptr ? contents->outputCount : 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Uses the fixed row height, not a share of the component's height, so that the stripes
        // match the positions given to the sets in resized.
        const int y = channelRowHeight * static_cast<int>(i);
        g.setColour(lightBlue.withAlpha(i % 2 == 1 ? 0.1f : 0.02f));
        g.fillRect(0, y, getWidth(), channelRowHeight);
        g.setColour(lightGrey);
        g.drawVerticalLine(getWidth() - 1, static_cast<float>(y), static_cast<float>(y + channelRowHeight));
    }
}

void ExportSlotListComponent::resized()
{
    for (const auto& set : sets) {
        // Without filters there is no row span to compute from, so the set gets no bounds and
        // stays invisible.
        if (set->getFilterCount() == 0)
            continue;
        // The last row is included, hence the added one: rows 2 to 4 give a top of 100 and a
        // height of 150.
        set->setBounds(0, static_cast<int>(set->getFirstRow()) * channelRowHeight, getWidth(),
            static_cast<int>(set->getLastRow() - set->getFirstRow() + 1) * channelRowHeight);
    }
}

// ---------------------------------------------------------------------------------------

DocumentFilterWrapperComponent::DocumentFilterWrapperComponent(halvo::HalvoDocument::Ptr p) : project(std::move(p)) { }

void DocumentFilterWrapperComponent::mouseEnter(const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void DocumentFilterWrapperComponent::mouseExit(const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void DocumentFilterWrapperComponent::mouseDrag(const juce::MouseEvent& e)
{
    // Shift is read once, as the drag starts; pressing or releasing it later changes nothing. Both
    // texts begin with FilterIn, so the matrix accepts either, and the Shift ending turns on the
    // choice of a start row.
    if (!isDragAndDropActive())
        startDragging(e.mods.isShiftDown() ? "FilterIn Shift" : "FilterIn", this, juce::ScaledImage(), true);
}

void DocumentFilterWrapperComponent::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    if (hover) {
        g.setColour(lightBlue.withAlpha(0.2f));
        g.fillRoundedRectangle(2.0f, 2.0f, w - 4.0f, h - 4.0f, 6.0f);
    }
    g.setColour(darkBlue); // on the light page white would not show
    g.setFont(juce::Font(14.0f, juce::Font::bold));
    g.drawFittedText(project != nullptr ? project->getDocumentTitle() : juce::String(), 2, 2, getWidth() - 4,
        getHeight() - 4, juce::Justification::centred, 4);
    if (hover) {
        g.setColour(juce::Colours::blue);
        g.drawRoundedRectangle(2.0f, 2.0f, w - 4.0f, h - 4.0f, 6.0f, 1.5f);
    }
}

// ---------------------------------------------------------------------------------------

juce::Component* ExportMatrixListBoxModel::refreshComponentForCell(int, int columnId, bool, juce::Component* existing)
{
    // JUCE hands over the old cell component to reuse or delete. It is replaced each time because
    // the cells take their contents in the constructor and would go on showing the previous
    // snapshot.
    delete existing;
    if (columnId == 1)
        return new ExportChannelListComponent(contents);
    // Column ids are slot numbers plus 2, as id 1 is the channel column: id 2 shows slot 0.
    return new ExportSlotListComponent(contents, static_cast<std::uint32_t>(columnId - 2));
}

ExportMatrixListBox::ExportMatrixListBox(const halvo::audio::AudioDeviceInfo& d, IDeviceControls* c)
    : device(d), outputCount(0), controls(c)
{
    // Listens to the header's children as well, so that a click on a slot heading reaches
    // mouseDown here.
    getHeader().addMouseListener(this, true);
    // Light, so that the rows' light blue tints and the dark blue names read as intended.
    setColour(juce::ListBox::backgroundColourId, matrixBackground);
    model = std::make_unique<ExportMatrixListBoxModel>();
    setModel(model.get());
    refresh();
}

ExportMatrixListBox::~ExportMatrixListBox()
{
    // Messages are shut off first, so that a job finishing late does not reach a half-destroyed
    // box. The table holds a raw pointer to the model, so that is taken away before the member is
    // destroyed.
    stopReceiving();
    getHeader().removeMouseListener(this);
    setModel(nullptr);
}

void ExportMatrixListBox::detachDevice()
{
    device = {};
    // Cleared by hand, because the pending answer will be dropped for its outdated number and so
    // cannot clear it.
    reading = false;
    ++requested; // a reading under way no longer counts
    setEnabled(false);
    clearHover();
}

void ExportMatrixListBox::refresh()
{
    if (isDetached())
        return; // the last reading stays: there is no device to read again
    reading = true;
    // The number goes up with each request and comes back in the answer. If requests 4 and 5 are
    // both pending, answer 4 is ignored and answer 5 is shown. The old matrix stays visible until
    // then.
    ExportMatrixServices::current().addReadJob(new ExportMatrixReadJob(getMessageTarget(), device, ++requested));
    repaint();
}

void ExportMatrixListBox::buildColumns()
{
    auto& header = getHeader();
    header.removeAllColumns();
    // With just the visible flag the user cannot resize, reorder or sort the columns.
    const int flags = juce::TableHeaderComponent::visible;
    const juce::Font font(15.0f);
    // Picks the name with the most characters, not the widest in pixels, and measures that one.
    juce::String longest = "Channel";
    for (const auto& name : contents->channelNames)
        if (name.length() > longest.length())
            longest = name;
    const int channelWidth = std::max(80, font.getStringWidth(longest) + 10);
    header.addColumn("Channel", 1, channelWidth, 80, channelWidth, flags);
    if (contents->filterSlotCount > 1) {
        // Headings count from 1 and ids from 2, so slot 0 is headed Slot 1 and has id 2.
        for (std::uint32_t s = 0; s < contents->filterSlotCount; ++s)
            header.addColumn(juce::String::formatted("Slot %u", s + 1), static_cast<int>(s) + 2, 100, 80, 200, flags);
    } else {
        // Covers one slot as well as none. The first letter is replaced, which gives the heading
        // Project.
        header.addColumn(juce::String("project").replaceSection(0, 1, "P"), 2, 100, 80, 200, flags);
    }
}

void ExportMatrixListBox::handle(const ExportMatrixContentsMessage& message)
{
    if (message.reading != requested)
        return; // superseded by a later request
    reading = false;
    // Null contents mean that the job was dropped or failed oddly; the previous matrix stays, but
    // the box takes drops again.
    if (message.contents != nullptr) {
        contents = message.contents;
        // Has to be set before resized below, which derives the row height from it. The columns
        // and the model's contents come before updateContent, so that the new cells are built from
        // the new snapshot.
        outputCount = contents->outputCount;
        buildColumns();
        model->setContents(contents);
        resized();
        updateContent();
        // Runs after the matrix is updated, so the slots that could be read are in place when a
        // box appears. Each failed slot gets its own box.
        for (const auto& slot : contents->slots)
            if (slot.error.isNotEmpty()) {
                HALVO_LOG(halvo::log::Error, "Device exception encountered: " << slot.error);
                showMessageBox(juce::MessageBoxIconType::WarningIcon, "Export Error",
                    halvo::userText::forDeviceFailure(tunvik_io::Result_kFailed, slot.error, device.getModelName()));
            }
    }
    repaint();
}

ExportSlotListComponent* ExportMatrixListBox::getSlotList(std::uint32_t slot) const
{
    // The table has its single row at index 0. The result is null when that cell has no component
    // or holds another type.
    return dynamic_cast<ExportSlotListComponent*>(getCellComponent(static_cast<int>(slot) + 2, 0));
}

int ExportMatrixListBox::getShiftStep() const
{
    // Shares the visible height among the outputs, within 50 to 100 pixels. A height of 600 gives
    // 75 for 8 outputs, while 16 outputs would give 37 and are held at 50. Without outputs the
    // step is 100.
    const int step = outputCount == 0 ? 100 : getHeight() / static_cast<int>(outputCount);
    return juce::jlimit(50, 100, step);
}

void ExportMatrixListBox::clearHover()
{
    hoveredColumn = -1;
    shiftRow = -1;
    repaint();
}

bool ExportMatrixListBox::isInterestedInDragSource(const SourceDetails& details)
{
    return details.description.toString().startsWith("FilterIn");
}

void ExportMatrixListBox::itemDragMove(const SourceDetails& details)
{
    const int x = details.localPosition.getX(), y = details.localPosition.getY();
    if (details.description.toString().endsWith("Shift")) {
        // The row's top moves with scrolling, so measuring from it keeps the chosen row right in a
        // scrolled list.
        const int rowTop = getRowPosition(0, false).getY();
        // The project's lowest channel can go no lower than where all its channels still fit.
        int channels = 0;
        if (auto* source = dynamic_cast<DocumentFilterWrapperComponent*>(details.sourceComponent.get()))
            if (auto project = source->getProject())
                channels = static_cast<int>(project->getNumChannels());
        // Eight outputs and a two-channel project allow start rows 0 to 6. A project larger than
        // the device gives 0 here and is refused on the drop.
        const int highest = std::max(0, static_cast<int>(outputCount) - channels);
        const int row = juce::jlimit(0, highest, (y - rowTop) / getShiftStep());
        if (row != shiftRow) {
            shiftRow = row;
            repaint();
        }
    }
    // The drag position is relative to the visible part, while the header counts from the left end
    // of the columns, so the horizontal scroll is added.
    const int column = getHeader().getColumnIdAtX(x + getViewport()->getViewPositionX());
    if (column != hoveredColumn) {
        hoveredColumn = column;
        repaint();
    }
}

void ExportMatrixListBox::itemDragExit(const SourceDetails&)
{
    clearHover();
}

void ExportMatrixListBox::mouseExit(const juce::MouseEvent&)
{
    clearHover();
}

void ExportMatrixListBox::itemDropped(const SourceDetails& details)
{
    if (!isEnabled() || reading) {
        // The hovered column is ignored here: a refusal is told wherever in the matrix the drop
        // lands.
        refusalBox();
    } else if (const int slot = hoveredColumn - 2; slot >= 0) {
        auto* source = dynamic_cast<DocumentFilterWrapperComponent*>(details.sourceComponent.get());
        if (source == nullptr)
            return;
        auto project = source->getProject();
        const std::uint32_t channels = project != nullptr ? project->getNumChannels() : 0;
        // A drop without Shift leaves shiftRow at -1, which is tested before the cast because it
        // would turn into a huge unsigned number. With 8 outputs, 6 channels starting at row 3
        // would need 9 and are refused.
        if (channels > outputCount
            || (shiftRow >= 0 && static_cast<std::uint32_t>(shiftRow) + channels > outputCount)) {
            showMessageBox(juce::MessageBoxIconType::WarningIcon, juce::translate("EP_ExportFailedTitle"),
                "The project has " + juce::String(channels) + " channels; the device has " + juce::String(outputCount)
                    + " outputs.");
            clearHover();
            return;
        }
        // The controls and this box stay locked until the export message arrives; its handler
        // releases both.
        if (controls != nullptr)
            controls->setControlsEnabled(false);
        ExportMatrixServices::current().addJob(new halvo::audio::FilterExportJob(getMessageTarget(),
            project != nullptr ? project->getDocumentTitle() : juce::String(), slot, shiftRow, device, false));
        setEnabled(false);
    }
    clearHover();
}

void ExportMatrixListBox::deleteFilterSet(ExportFilterSetComponent* set)
{
    // While a reading is on its way the shown sets may already be gone from the device.
    if (!isEnabled() || reading) {
        refusalBox();
        clearHover();
        return;
    }
    // With fewer than two slots the columns carry no slot number, so the question leaves it out.
    const juce::String question = (contents != nullptr ? contents->filterSlotCount : 0) < 2
        ? juce::String("Discard filter set?")
        : "Discard filter set '" + set->getSetName() + "' from Slot " + juce::String(set->getSlot() + 1) + " ?";
    if (showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, "Discard filter set", question)) {
        if (controls != nullptr)
            controls->setControlsEnabled(false);
        ExportMatrixServices::current().addJob(new FilterDeleteJob(
            getMessageTarget(), set->getFilterSet(), device, static_cast<std::int32_t>(set->getSlot())));
        setEnabled(false);
        // Fades the set to mark it as being removed; the set is replaced when a later reading
        // rebuilds the column.
        set->setAlpha(0.33f);
    }
    clearHover();
}

void ExportMatrixListBox::handle(const halvo::audio::FilterExportMessage& message)
{
    const ScopedSeTranslator translator;
    try {
        if (controls != nullptr)
            controls->setControlsEnabled(true);
        const auto notice = halvo::audio::exportNotice(message);
        // On a failure the active slot is left alone; it moves to the exported slot only on the
        // success path below.
        if (message.result != 0) {
            // A failure the device told in words leaves the list as it was; a bare result code may have changed it.
            if (message.text.isEmpty())
                refresh();
            showMessageBox(juce::MessageBoxIconType::WarningIcon, notice->title, notice->text);
        } else {
            refresh();
            // The highlight moves only if the device accepts the slot, so it does not mark one
            // that was refused.
            if (callGuarded([&] { return device.setActiveFilterSlot(message.slot); }))
                activeSlot = message.slot;
            repaint();
            // Writes back the state just read, so taking in an export does not switch filtering on
            // or off.
            callGuarded([&] { device.setFilteringEnabled(device.isFilteringEnabled()); });
            // A successful export can still carry a notice, which then takes the place of the
            // success message. That message is itself shown only when its feature is switched on.
            if (notice)
                showMessageBox(juce::MessageBoxIconType::WarningIcon, notice->title, notice->text);
            else if (static_cast<bool>(FeatureHolder::getFeature(ExportMatrixFeatures::successMessage, false)))
                showTranslatedMessageBox(juce::MessageBoxIconType::InfoIcon, "EP_ExportSucceeded");
        }
    } catch (const std::exception& e) {
        // A device that faults while the result is taken in leaves the matrix usable.
        HALVO_LOG(halvo::log::Error, "Export result: " << e.what());
    }
    // Placed after the catch, so a fault above cannot leave the box locked. If the device was
    // detached during the export, the box stays disabled.
    setEnabled(!isDetached());
    clearHover();
}

void ExportMatrixListBox::handle(const FilterDeleteMessage& message)
{
    if (controls != nullptr)
        controls->setControlsEnabled(true);
    try {
        // Asked anew because the removal may have changed it. If the device fails to answer, the
        // previous highlight is kept.
        activeSlot = callGuarded([this] { return device.getActiveFilterSlot(); });
    } catch (const std::exception& e) {
        HALVO_LOG(halvo::log::Error, "Device::getActiveFilterSlot exception: " << e.what());
    }
    repaint();
    if (message.text.isNotEmpty()) {
        HALVO_LOG(halvo::log::Error, "Device::discardFilter exception: " << message.text);
        showMessageBox(juce::MessageBoxIconType::WarningIcon, "Remove filter failed",
            halvo::userText::forDeviceFailure(tunvik_io::Result_kFailed, message.text, device.getModelName()));
    } else if (message.ok) {
        // A new reading is requested just for a confirmed removal; the two failure paths keep the
        // current snapshot.
        refresh();
    } else {
        // A refusal brings no reason along, so the audio manager's last error is used. If that is
        // empty no box is shown.
        const juce::String error = halvo::audio::AudioManager::getInstance()->getLastErrorMessage();
        if (error.isNotEmpty()) {
            HALVO_LOG(halvo::log::Error, "Device::discardFilter failed: " << error);
            showMessageBox(juce::MessageBoxIconType::WarningIcon, "Remove filter failed",
                halvo::userText::forDeviceFailure(tunvik_io::Result_kFailed, error, device.getModelName()));
        }
    }
    setEnabled(!isDetached());
    clearHover();
}

void ExportMatrixListBox::mouseDown(const juce::MouseEvent& e)
{
    // The event may come from the header or one of its children, so its position is converted to
    // this box first. Clicks below the header are left alone.
    const auto position = e.getEventRelativeTo(this).getPosition();
    if (position.getY() > getHeaderHeight())
        return;
    const int column = getHeader().getColumnIdAtX(position.getX());
    // Four slots accept ids 2 to 5. A device without slots has a column too, but its heading fails
    // this test and does nothing.
    if (isDetached() || contents == nullptr || column < 2 || column >= static_cast<int>(contents->filterSlotCount) + 2)
        return;
    if (device.setActiveFilterSlot(column - 2))
        activeSlot = column - 2;
    repaint();
}

void ExportMatrixListBox::resized()
{
    // One table row holds all channels: eight outputs make it 400 pixels high. The minimum of one
    // keeps the height positive before the first reading. It is set before the base class lays out
    // the rows.
    setRowHeight(channelRowHeight * static_cast<int>(std::max(1u, outputCount)));
    juce::TableListBox::resized();
}

void ExportMatrixListBox::paintOverChildren(juce::Graphics& g)
{
    // Shown for the first reading only; during later ones the previous matrix stays on view.
    if (contents == nullptr && reading) {
        g.setColour(darkBlue);
        g.setFont(juce::Font(15.0f));
        g.drawText("Reading the filter slots...", getLocalBounds(), juce::Justification::centred, false);
    }
    if (activeSlot >= 0) {
        // The cell's rectangle starts below the header, so the heading above it is tinted
        // separately.
        const auto cell = getCellPosition(activeSlot + 2, 0, true);
        g.setColour(lightGreen.withAlpha(0.2f));
        g.fillRect(cell);
        g.setColour(lightGreen.withAlpha(0.5f));
        g.fillRect(cell.getX(), 0, cell.getWidth(), getHeaderHeight());
    }
    if (hoveredColumn >= 2) {
        const auto cell = getCellPosition(hoveredColumn, 0, true);
        g.setColour(juce::Colours::grey.withAlpha(0.2f));
        g.fillRect(cell);
        // Testing outputCount keeps the division below from failing while the matrix is empty.
        if (shiftRow != -1 && outputCount > 0) {
            const int r = getRowHeight() / static_cast<int>(outputCount);
            // For a row height of 400, 8 outputs and start row 3, the band lies 150 pixels below
            // the header, less what has been scrolled. It is blue in the target column and a faint
            // grey across the whole width.
            const int y = r * shiftRow + getHeaderHeight() - getViewport()->getViewPositionY();
            g.setColour(lightBlue.withAlpha(0.5f));
            g.fillRect(cell.getX(), y, cell.getWidth(), r);
            g.setColour(juce::Colours::grey.withAlpha(0.2f));
            g.fillRect(0, y, getWidth(), r);
        }
    }
}

// ---------------------------------------------------------------------------------------

ExportTrashCanComponent::ExportTrashCanComponent(ExportMatrixListBox& m)
    : matrix(m), image(ResourceManager::getImageNamed("assets/img/trashcan_full.png"))
{
    // A missing image falls back to 128 by 128, so the drop target keeps a usable size.
    setSize(image.isValid() ? image.getWidth() : 128, image.isValid() ? image.getHeight() : 128);
}

bool ExportTrashCanComponent::isInterestedInDragSource(const SourceDetails& details)
{
    // Compares the whole text, so dragged projects, whose text starts with FilterIn, are not
    // taken.
    return details.description.toString() == "FilterOut";
}

void ExportTrashCanComponent::itemDragEnter(const SourceDetails&)
{
    hover = true;
    repaint();
}

void ExportTrashCanComponent::itemDragExit(const SourceDetails&)
{
    hover = false;
    repaint();
}

void ExportTrashCanComponent::itemDropped(const SourceDetails& details)
{
    hover = false;
    repaint();
    // The source is held weakly and may have been deleted during the drag; the cast then gives
    // null and nothing happens. The checks and the question to the user are left to
    // deleteFilterSet.
    if (auto* set = dynamic_cast<ExportFilterSetComponent*>(details.sourceComponent.get()))
        matrix.deleteFilterSet(set);
}

void ExportTrashCanComponent::paint(juce::Graphics& g)
{
    if (hover) {
        g.setColour(juce::Colours::grey.withAlpha(0.33f));
        g.fillRoundedRectangle(
            5.0f, 5.0f, static_cast<float>(getWidth() - 10), static_cast<float>(getHeight() - 10), 10.0f);
    }
    // The hover fill leaves a translucent colour set, and JUCE draws images with the current
    // opacity, so it is reset to keep the picture solid.
    g.setOpacity(1.0f);
    g.drawImageAt(image, 0, 0);
}
