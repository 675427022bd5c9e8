#pragma once
// The 53 calls of kelo.endpoint.EndpointDevice in the service's order, each with its request,
// its reply and its kind, for code that must treat every call alike (the stub that forwards
// them all). X is called as X(Name, Request, Reply) inside the list for its kind; the three
// lists keep the service order within each kind. The unary list hands the older stimulus
// start, which the client sends on another path, to OLD instead of X.

// clang-format off
#define KELO_ENDPOINT_UNARY_RPCS(X, OLD) \
    X(GetDeviceInfo, Void, DeviceInfo) \
    X(GetMicInfo, Index, MicInfo) \
    X(GetMicFilter, Index, FIR) \
    X(GetSpeakerInfo, Index, SpeakerInfo) \
    X(GetSpeakerFilter, Index, FIR) \
    X(GetStimuliInfo, Void, StimuliInfo) \
    X(GetPeriodicSweepInfo, Variant, PeriodicSweepInfo) \
    X(GetPinkNoiseInfo, Variant, PinkNoiseInfo) \
    X(GetMLSInfo, Variant, MLSInfo) \
    X(GetLogSweepInfo, Variant, LogSweepInfo) \
    X(GetSlotInfo, Index, SlotInfo) \
    X(GetSectionInfo, Index, SectionInfo) \
    X(GetFilterInputInfo, Index, FilterChannelInfo) \
    X(GetCellInfo, CellIndex, CellInfo) \
    X(GetFIRInfo, Variant, FIRInfo) \
    X(GetIIRInfo, Variant, IIRInfo) \
    X(GetFIIRInfo, Variant, FIIRInfo) \
    X(GetZKFIRInfo, Variant, ZKFIRInfo) \
    X(GetSpeakerGainInfo, Void, GainInfo) \
    X(GetMicGainInfo, Void, GainInfo) \
    X(GetStimuliGainInfo, Void, GainInfo) \
    X(GetSpeakerGain, Void, Gain) \
    X(GetMicGain, Void, Gain) \
    X(GetStimuliGain, Index, StimuliGain) \
    X(SetSpeakerGain, Gain, Void) \
    X(SetMicGain, Gain, Void) \
    X(SetStimuliGain, StimuliGain, Void) \
    X(GetOperationMode, Void, OperationMode) \
    X(SetOperationMode, OperationMode, Void) \
    X(PrepareStimuli, StimuliPrepare, Void) \
    OLD(StartStimuliOld, StimuliStart, Void) \
    X(StopStimuli, Void, Void) \
    X(GetStimuliProgress, Void, Progress) \
    X(GetStreamingInfo, Void, StreamingInfo) \
    X(GetActiveSlot, Void, Index) \
    X(SetActiveSlot, Index, Void) \
    X(BeginFilterTransfer, SlotInfo, Void) \
    X(SetTransferCell, CellIndex, Void) \
    X(SetCellFIR, FIR, Void) \
    X(SetCellFIIR, FIIR, Void) \
    X(SetCommonZKFIR, ZKFIRCOMMON, Void) \
    X(SetCellZKFIR, ZKFIR, Void) \
    X(SetCellIIR, IIR, Void) \
    X(SetCellParametricIIR, ParametricIIR, Void) \
    X(SetInputGainDelay, GainDelay, Void) \
    X(UpdateSlotInfo, SlotInfoUpdate, Void) \
    X(DeleteSlot, Index, Void) \
    X(GetRecordingTransferInfo, Void, MeasurementInfo)

#define KELO_ENDPOINT_SERVER_STREAMING_RPCS(X) \
    X(StartStimuli, StimuliStart, Progress) \
    X(StartRecordingStimuli, StimuliStart, AudioBuffers) \
    X(EndFilterTransfer, Index, Progress) \
    X(TransferRecording, RecordingInfo, AudioBuffers)

#define KELO_ENDPOINT_BIDI_STREAMING_RPCS(X) \
    X(StartStreaming, AudioBuffers, AudioBuffers)
// clang-format on
