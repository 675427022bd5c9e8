#pragma once
// Base of every curve of a chart: a transparent component laid exactly over the plot
// area that holds the curve's data providers, identity, state, layer and drawing, refreshes
// lazily and answers hit tests for the tooltip.

#include "chart/ChartControlSource.h"
#include "chart/Presentable.h"
#include "utils/IDataProvider.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/dummy_mutex.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/signals2/signal_type.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <string>
#include <vector>

class ChartBase;

/**
 * Pixel points are in the series' own coordinates, which equal the plot rectangle's. The
 * mappings are reached only through toScreen and toValue, which the chart connects to its
 * coordinate system; before that they return the point unchanged. Providers are not
 * owned. Message thread only.
 */
class ChartSeries : public juce::Component, public ChartControlSource, public Presentable {
public:
    /** Called for every drawn point, on the message thread only: no lock. */
    using PointMapping = boost::signals2::signal_type<juce::Point<float>(juce::Point<float>),
        boost::signals2::keywords::mutex_type<boost::signals2::dummy_mutex>>::type;

    /** State 3 (no data), shown presentation, white, named name; the hit test decides where the pointer counts. */
    ChartSeries(const juce::String& name, const int& controlId);
    ~ChartSeries() override;

    /** Value point to pixel point of the plot. */
    PointMapping toScreen;
    /** Pixel point of the plot to value point. */
    PointMapping toValue;
    /** Emitted by a derived series after it rebuilt its points. */
    boost::signals2::signal<void()> updateSignal;
    /** Emitted when a master's state changes with notification: (series id, state). */
    boost::signals2::signal<void(unsigned, chart::State)> stateChangedSignal;
    /** The chart's two mapping connections, cut when the chart removes the series. */
    boost::signals2::connection toScreenConnection, toValueConnection;
    /** Held for a derived series that listens to another series' updateSignal. */
    boost::signals2::scoped_connection linkConnection;
    /** Set by a series drawn on a logarithmic frequency axis: points below 9.0001 are not drawn. */
    bool logarithmic = false;

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    /** False when disabled; otherwise the curve hit test with a probe of size 10. */
    bool hitTest(int x, int y) override;
    /** refreshIfNeeded, then draw unless hidden (what prepare kept, if it fits). */
    void paint(juce::Graphics& g) override;
    /**
     * Whether draw draws only through buffered paints (BufferedPaintContext), nothing else
     * into the graphics: then the chart may record it ahead of the paint (prepare).
     */
    virtual bool drawsOnCanvasOnly() const { return false; }
    /**
     * The chart's pass before its children paint, g set up as for this series' paint:
     * refreshIfNeeded, then, unless hidden, draw with the drawing kept for paint.
     */
    void prepare(juce::Graphics& g);
    void resized() override { invalidate(); }

    /** Inserts or replaces the provider under key; the dirty flag is left alone. */
    virtual void setKeyedProvider(halvo::IDataProvider<float>* provider, unsigned key);
    /**
     * A provider with points becomes the main one (has data); a new one resets the visible
     * index range, leaves state 3 for the default visibility and invalidates. Null or an
     * empty provider: no data, state 3 (hidden).
     */
    virtual void setDataProvider(halvo::IDataProvider<float>* provider);
    virtual void setCurveNumber(int number) { curveNumber = number; }
    virtual halvo::IDataProvider<float>* getDataProvider() { return dataProvider; }
    /** "X: " and the first 10 characters of text. */
    virtual juce::String formatXValue(std::string text);
    /** "Y: " and the first 10 characters of text. */
    virtual juce::String formatYValue(std::string text);
    /** Recalculates when it has data and is dirty; nothing while hidden and not linked. */
    virtual void refreshIfNeeded();
    /** Rebuilds points and paths from the providers, the range and the size. */
    virtual void recalculate() = 0;
    virtual void updateSplines() = 0;
    virtual void draw(juce::Graphics& g) = 0;
    virtual bool hasData() const { return dataAvailable; }
    virtual void setLinkedSeriesId(const unsigned& id);
    /** 0xFFFFFFFF: no linked series. */
    virtual unsigned getLinkedSeriesId() const { return 0xFFFFFFFFu; }
    /** Another series of the chart takes its data from this one. */
    virtual bool isLinked();

    void invalidate() override;
    void stateChanged(const chart::State& newState, bool notify) override;
    void setPresentation(bool hidden) override;

    void setChart(ChartBase* owner) { chart = owner; }
    ChartBase* getChart() const { return chart; }
    void setId(const unsigned& id) { seriesId = id; }
    unsigned getId() const { return seriesId; }
    void setLayer(unsigned newLayer) { layer = newLayer; }
    unsigned getLayer() const { return layer; }
    juce::String getName() const { return getChannelName(); }
    void setColour(juce::Colour newColour) override;
    juce::Colour getSeriesColour() const { return colour; }
    void setHitTestDisabled(bool disabled) { hitTestDisabled = disabled; }
    /** Drops the provider under key with its points and path; the dirty flag is left alone. */
    void removeKeyedProvider(unsigned key);
    /** Empties the keyed providers, points and paths; the dirty flag is left alone. */
    void clearKeyedData();
    /**
     * Maps point from pixels to values in place and returns the index of the main provider's
     * point nearest in x (the lower index on a tie); 0 without points.
     */
    unsigned findNearestPointIndex(juce::Point<float>& point);
    /** The probe square of half-diagonal size / 2 crosses the main or a keyed path; sets the hit part. */
    bool hitTestCurve(juce::Point<float> point, float size);
    int getHitPart() const { return hitPart; }
    bool isDirty() const { return dirty; }
    int getFirstVisibleIndex() const { return firstVisibleIndex; }
    int getLastVisibleIndex() const { return lastVisibleIndex; }

    /** Value to pixel through toScreen; the point unchanged while no slot is connected. */
    juce::Point<float> mapToScreen(juce::Point<float> value);
    /** Pixel to value through toValue; the point unchanged while no slot is connected. */
    juce::Point<float> mapToValue(juce::Point<float> pixel);

protected:
    juce::Colour colour {juce::Colours::white};
    halvo::IDataProvider<float>* dataProvider = nullptr;
    std::map<unsigned, halvo::IDataProvider<float>*> keyedProviders;
    int curveNumber = 0;
    std::vector<juce::Point<float>> mainScreenPoints;
    std::map<unsigned, std::vector<juce::Point<float>>> keyedScreenPoints;
    std::vector<int> selectedIndices;
    int firstVisibleIndex = 0;
    int lastVisibleIndex = 0;
    juce::Path mainPath;
    std::map<unsigned, juce::Path> keyedPaths;
    bool dataAvailable = false;
    unsigned seriesId = 0;
    bool dirty = false;
    bool hitTestDisabled = false;
    int hitPart = 0;
    unsigned layer = 0;
    ChartBase* chart = nullptr;

private:
    int firstVisibleDataPoint(halvo::IDataProvider<float>& provider) const;
};
