/*
 * Defines the one no-op listener that the whole program shares.
 */
#include "dsp/MeasurementsListener.h"

constinit DummyAsyncListener dummyAsyncListener;
