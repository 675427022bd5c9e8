#pragma once
// The microphone position symbols of the measurement view and the two index lists that
// say which positions are offered and which already hold a measurement.

#include <boost/shared_ptr.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

/**
 * MicrophoneType is the room view's microphone symbol (any type with setState(int)); the
 * measurement widget derives from MicrophonesHolder<its symbol> and creates the symbols.
 * Message thread only.
 */
template <class MicrophoneType> class MicrophonesHolder {
public:
    /** State of a microphone whose position holds a measurement. */
    static constexpr int passedState = 4;

    /** Creates the microphone of a position index and appends it. */
    virtual void addMicrophone(std::uint32_t index) = 0;
    /** Makes a microphone exist at index (which it may update); afterwards one must exist there. */
    virtual void ensureMicrophone(std::uint32_t& index) = 0;

    void addTakenPosition(std::uint32_t index) { takenPositions.push_back(index); }
    void addPosition(std::uint32_t index) { positions.push_back(index); }
    std::uint32_t getMaxTakenPosition() const { return maxOf(takenPositions); }
    std::uint32_t getMaxPosition() const { return maxOf(positions); }
    /** index must be below getNumMicrophones. */
    boost::shared_ptr<MicrophoneType> getMicrophone(std::uint32_t index) const { return microphones.at(index); }
    std::vector<std::uint32_t> getTakenPositions() const { return takenPositions; }
    std::vector<std::uint32_t> getPositions() const { return positions; }
    std::uint32_t getNumMicrophones() const { return static_cast<std::uint32_t>(microphones.size()); }
    bool isTaken(std::uint32_t index) const { return contains(takenPositions, index); }
    bool hasPosition(std::uint32_t index) const { return contains(positions, index); }
    void removeTakenAt(std::size_t i) { eraseAt(takenPositions, i); }
    void removePositionAt(std::size_t i) { eraseAt(positions, i); }

    /**
     * The taken positions become list, the positions 0 .. its largest value, and the
     * microphone of every taken position is made to exist and set to the passed state.
     * Values at or beyond the layout position count (a damaged project) are left out, so
     * that a wild index never creates billions of positions or microphones.
     */
    void setTakenPositions(std::vector<std::uint32_t> list)
    {
        positions.clear();
        takenPositions.clear();
        std::erase_if(list, [this](std::uint32_t v) { return v >= layoutPositionCount; });
        if (list.empty())
            return;
        takenPositions = list;
        for (std::uint32_t i = 0; i <= getMaxTakenPosition(); ++i)
            positions.push_back(i);
        for (std::uint32_t v : list) {
            if (v >= getNumMicrophones())
                ensureMicrophone(v);
            if (v < getNumMicrophones())
                microphones[v]->setState(passedState);
        }
    }

    std::uint32_t getCurrentPosition() const { return currentPosition; }
    void setCurrentPosition(std::uint32_t position) { currentPosition = position; }
    std::uint32_t getLayoutPositionCount() const { return layoutPositionCount; }
    void setLayoutPositionCount(std::uint32_t count) { layoutPositionCount = count; }

protected:
    MicrophonesHolder() = default;
    ~MicrophonesHolder() = default;

    std::vector<boost::shared_ptr<MicrophoneType>> microphones;

private:
    static std::uint32_t maxOf(const std::vector<std::uint32_t>& list)
    {
        return list.empty() ? 0 : *std::max_element(list.begin(), list.end());
    }
    static bool contains(const std::vector<std::uint32_t>& list, std::uint32_t v)
    {
        return std::find(list.begin(), list.end(), v) != list.end();
    }
    static void eraseAt(std::vector<std::uint32_t>& list, std::size_t i)
    {
        if (i < list.size())
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }

    std::vector<std::uint32_t> positions;
    std::vector<std::uint32_t> takenPositions;
    std::uint32_t currentPosition = 0;
    std::uint32_t layoutPositionCount = 0;
};
