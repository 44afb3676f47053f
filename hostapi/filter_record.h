#pragma once

// The host interface of a Lumenfold filter module: the parameter block a host hands to
// `PluginMain`, the callbacks in it, and the numbers both sides agree on.
//
// Every callback takes the host's own context pointer (`FilterRecord::hostContext`, or
// `AboutRecord::hostContext`) as its first argument, so a host needs no global state to know
// which run a call belongs to. All callbacks are called on the thread that called
// `PluginMain`. Rectangles are top, left, bottom, right with bottom and right exclusive.

#include <cstdint>

#include "four_char_code.h"

// ---- Selectors: one call of PluginMain per step of a filter run ------------------------------

enum : int16_t {
    kSelectorAbout = 0,
    kSelectorParameters = 1,
    kSelectorPrepare = 2,
    kSelectorStart = 3,
    kSelectorContinue = 4,
    kSelectorFinish = 5,
};

// ---- Result codes ----------------------------------------------------------------------------

enum : int16_t {
    kResultOk = 0,
    kResultRefused = 1,           // the plug-in refused to run and has told the user
    kResultBuffersFailed = 3,     // the plug-in could not allocate its working buffers
    kErrHostBadRequest = -50,     // the host was asked for something it cannot serve
    kErrMemoryFull = -108,        // a block could not be allocated or locked
    kErrUserCanceled = -128,      // the user cancelled
    kErrMissingParameter = -1715, // a descriptor lacked keys that were asked for
    kErrBadParameters = -30100,   // a selector found the persistent blocks missing
};

// ---- Image modes, as in `imageMode` ----------------------------------------------------------

enum : int16_t {
    kModeGrayScale = 1,
    kModeRGB = 3,
    kModeMultichannel = 7,
    kModeGray16 = 10,
    kModeRGB48 = 11,
    kModeRGB96 = 16,
    kModeGray32 = 17,
};

// ---- Filter cases, as in `filterCase` --------------------------------------------------------

enum : int16_t {
    kFilterCaseFlatImageNoSelection = 1,
    kFilterCaseFlatImageWithSelection = 2,
    kFilterCaseFloatingSelection = 3,
    kFilterCaseEditableTransparencyNoSelection = 4,
    kFilterCaseEditableTransparencyWithSelection = 5,
    kFilterCaseProtectedTransparencyNoSelection = 6,
    kFilterCaseProtectedTransparencyWithSelection = 7,
};

// ---- Paddings: what the host puts into buffer samples outside the image ----------------------

enum : int16_t {
    kPaddingReplicateEdges = -1, // repeat the nearest edge pixel
    kPaddingUndefined = -2,      // anything
    kPaddingRefuse = -3,         // a request reaching outside the image fails
};

// ---- Sampling support for reduced input, as in `samplingSupport` -----------------------------

enum : int16_t {
    kSamplingNone = 0,     // inputRate must be 1.0
    kSamplingIntegral = 1, // inputRate may be any whole number
};

// ---- Play information of a descriptor, as in `DescriptorParameters::playInfo` ----------------

enum : int16_t {
    kPlayNoDialog = 0,      // replay the recorded settings without asking
    kPlayDisplayDialog = 1, // show the dialog, starting from the recorded settings
    kPlaySilent = 2,        // like kPlayNoDialog, and show no messages either
};

// Descriptor value types, as reported by ReadDescriptorProcs::getKey.
constexpr uint32_t kDescTypeInteger = four_char_code("long");
constexpr uint32_t kDescTypeFloat = four_char_code("doub");
constexpr uint32_t kDescTypeBoolean = four_char_code("bool");
constexpr uint32_t kDescTypeEnumerated = four_char_code("enum");

// ---- Geometry ----------------------------------------------------------------------------------

struct Rect16 {
    int16_t top, left, bottom, right;
};

struct Rect32 {
    int32_t top, left, bottom, right;
};

struct Point16 {
    int16_t v, h;
};

struct Point32 {
    int32_t v, h;
};

// 16.16 fixed point: 1.0 is 65536.
using Fixed16 = int32_t;

// A colour as the host keeps it: each component 0..65535, the 8-bit value in the high byte.
struct HostColor {
    uint16_t red, green, blue;
};

// ---- Handles: movable memory blocks owned by the host ----------------------------------------

struct HostHandleData;
using HostHandle = HostHandleData*;

struct HandleProcs {
    int16_t version;  // 2 for this declaration
    int16_t numProcs; // how many of the procedures below, in order, the host fills in
    HostHandle (*newProc)(void* host, int32_t size);
    void (*disposeProc)(void* host, HostHandle handle);
    int32_t (*getSizeProc)(void* host, HostHandle handle);
    int16_t (*setSizeProc)(void* host, HostHandle handle, int32_t size);
    void* (*lockProc)(void* host, HostHandle handle, bool moveHigh);
    void (*unlockProc)(void* host, HostHandle handle);
    void (*recoverSpaceProc)(void* host, int32_t size);
    void (*disposeRegularHandleProc)(void* host, HostHandle handle);
};

constexpr int16_t kHandleProcsVersion = 2;
constexpr int16_t kHandleProcsCount = 8;

// ---- Scripting descriptors ---------------------------------------------------------------------
//
// A descriptor is a handle holding keyed values. The plug-in reads the one the host recorded
// (if any) at Start, and writes a new one at Finish for the host to record.

struct ReadDescriptorData;
using ReadDescriptorRef = ReadDescriptorData*;
struct WriteDescriptorData;
using WriteDescriptorRef = WriteDescriptorData*;

struct ReadDescriptorProcs {
    int16_t version;  // 0
    int16_t numProcs; // how many of the procedures below, in order, the host fills in
    // keys: the keys the plug-in understands, ending with a 0 key.
    ReadDescriptorRef (*openReadDescriptor)(void* host, HostHandle descriptor,
                                            const uint32_t* keys);
    // Returns 0, or kErrMissingParameter when keys asked for were absent.
    int16_t (*closeReadDescriptor)(void* host, ReadDescriptorRef reader);
    // Advances to the next value; false when there is none.
    bool (*getKey)(void* host, ReadDescriptorRef reader, uint32_t* key, uint32_t* type,
                   int32_t* flags);
    int16_t (*getInteger)(void* host, ReadDescriptorRef reader, int32_t* value);
    int16_t (*getFloat)(void* host, ReadDescriptorRef reader, double* value);
    int16_t (*getBoolean)(void* host, ReadDescriptorRef reader, bool* value);
    int16_t (*getEnumerated)(void* host, ReadDescriptorRef reader, uint32_t* enumType,
                             uint32_t* value);
};

struct WriteDescriptorProcs {
    int16_t version;  // 0
    int16_t numProcs; // how many of the procedures below, in order, the host fills in
    WriteDescriptorRef (*openWriteDescriptor)(void* host);
    // Hands the finished descriptor to the plug-in in *descriptor.
    int16_t (*closeWriteDescriptor)(void* host, WriteDescriptorRef writer, HostHandle* descriptor);
    int16_t (*putInteger)(void* host, WriteDescriptorRef writer, uint32_t key, int32_t value);
    int16_t (*putFloat)(void* host, WriteDescriptorRef writer, uint32_t key, const double* value);
    int16_t (*putBoolean)(void* host, WriteDescriptorRef writer, uint32_t key, bool value);
    int16_t (*putEnumerated)(void* host, WriteDescriptorRef writer, uint32_t key, uint32_t enumType,
                             uint32_t value);
};

constexpr int16_t kReadDescriptorProcsCount = 7;
constexpr int16_t kWriteDescriptorProcsCount = 6;

struct DescriptorParameters {
    int16_t version;       // 0
    int16_t playInfo;      // kPlayNoDialog, kPlayDisplayDialog or kPlaySilent
    int16_t recordInfo;    // set to 0 by the plug-in when it has written a descriptor
    HostHandle descriptor; // the recorded descriptor, or the one the plug-in wrote
    WriteDescriptorProcs* writeDescriptorProcs;
    ReadDescriptorProcs* readDescriptorProcs;
};

// ---- Preview drawing and colour picking ------------------------------------------------------

// 8-bit planar pixels: sample (x, y) of plane p lies at data + y * rowBytes + x + p * planeBytes.
struct DisplayPixelsSource {
    const uint8_t* data;
    int32_t rowBytes;
    int32_t planeBytes;
    int32_t planes;
    Rect32 bounds; // the part of the pixels to draw, relative to data
};

// What `platformContext` of displayPixels points to in this interface: an 8-bit RGB canvas the
// host draws into, three bytes a pixel, rows `rowBytes` apart. The host draws the source's
// bounds with their top-left pixel at (dstCol, dstRow) of the canvas, clipped to it; one plane
// is drawn as grey.
struct DisplayCanvas {
    uint8_t* rgb;
    int32_t width;
    int32_t height;
    int32_t rowBytes;
};

struct ColorPickRequest {
    const char* prompt;
    HostColor color; // in: the starting colour; out: the chosen one
};

// ---- Big documents -----------------------------------------------------------------------------

// When present with PluginUsing32BitCoordinates non-zero, the 32-bit rectangles and points here
// replace the 16-bit ones of the FilterRecord in both directions.
struct BigDocumentData {
    int32_t PluginUsing32BitCoordinates;
    Point32 wholeSize32;
    Rect32 filterRect32;
    Rect32 inRect32;
    Rect32 outRect32;
    Rect32 maskRect32;
    Point32 floatCoord32;
};

// ---- Commands ----------------------------------------------------------------------------------
//
// A host without the plug-in's dialog can still ask for what the dialog's buttons do: it sets
// FilterRecord::command, and at Start the plug-in carries the command out with the run's
// settings (the recorded descriptor applied) instead of showing its dialog and rendering into
// the image. The image stays untouched and Start asks for no tiles. Start's result is 0 when
// the command could be attempted; the command's own outcome is in `status`.

enum : int32_t {
    kCommandNone = 0,
    kCommandPsdExport = 1,   // path: the document to write; flags: kCommandFlagElements
    kCommandPresetsPage = 2, // path: the page; folder: the folder of presets
    kCommandDotsPage = 3,    // path: the page
    kCommandStoreDot = 4,    // dot: 0 .. 24
    kCommandClearDot = 5,    // dot: 0 .. 24
    kCommandRecallDot = 6,   // dot: 0 .. 24; the dot's settings become the run's and are recorded
    kCommandListDots = 7,    // occupied: filled in
};

constexpr int32_t kCommandFlagElements = 1; // the document gains a layer per element of the sun
constexpr int32_t kCommandFlagOpenPage = 2; // a written page is handed to the desktop's browser
constexpr int32_t kCommandDots = 25;

// Command outcomes in `status`.
enum : int32_t {
    kCommandDone = 0,
    kCommandBadRequest = 1,  // an unknown kind, a dot out of range, a missing path
    kCommandCannotWrite = 2, // the output file or its folder could not be created or written
    kCommandNoMemory = 3,    // the picture could not be allocated
    kCommandTooLarge = 4,    // the size does not fit the document format
    kCommandNoFolder = 5,    // the folder (of presets, or the program's own) cannot be used
    kCommandEmptyDot = 6,    // the dot to recall holds no settings
    kCommandFailed = 7,      // the render failed or was cancelled
};

struct CommandRequest {
    int32_t kind;
    const char* path;   // UTF-8
    const char* folder; // UTF-8
    int32_t dot;
    int32_t flags;
    int32_t status;                 // out
    int32_t occupied[kCommandDots]; // out, for kCommandListDots: 1 for a dot holding settings
    void (*progress)(void* context, int32_t percent); // optional: the command's progress
    void* progress_context;
};

struct SPBasicSuite; // the host's basic services; opaque to the plug-in

// ---- The parameter block
// -------------------------------------------------------------------------

struct FilterRecord {
    void* hostContext; // passed back to every callback

    HostHandle parameters; // the plug-in's persistent parameter block, kept by the host

    // Memory negotiation: the host offers maxSpace; the plug-in may lower it and reports in
    // bufferSpace how much it will allocate itself.
    int32_t maxSpace;
    int32_t bufferSpace;

    // The image.
    int16_t imageMode;
    int16_t depth; // bits per channel: 8, 16 or 32
    int16_t planes;
    int16_t filterCase;
    int16_t inLayerPlanes; // colour planes of a layer; its transparency plane follows them
    Rect16 filterRect;     // the area to filter, in image coordinates
    Point16 floatCoord;    // image coordinates of the filter area's top-left pixel

    // The tile request: set by the plug-in, served by advanceState.
    Rect16 inRect;
    Rect16 outRect;
    Rect16 maskRect;
    int16_t inLoPlane, inHiPlane;
    int16_t outLoPlane, outHiPlane;
    Fixed16 inputRate; // input sampling: 2.0 gives every second pixel of every second row
    Fixed16 maskRate;
    int16_t inputPadding, outputPadding, maskPadding;
    int16_t inPreDummyPlanes, inPostDummyPlanes;
    int16_t outPreDummyPlanes, outPostDummyPlanes;
    bool autoMask;

    // The tile buffers, valid after advanceState until the next call: samples of the requested
    // planes interleaved per pixel, rows `...RowBytes` apart. The mask is one byte per pixel,
    // 0 outside the selection and 255 inside it.
    const void* inData;
    int32_t inRowBytes;
    void* outData;
    int32_t outRowBytes;
    bool haveMask;
    const void* maskData;
    int32_t maskRowBytes;

    // Callbacks.
    int16_t (*advanceState)(void* host);
    void (*progressProc)(void* host, int32_t done, int32_t total);
    int16_t (*displayPixels)(void* host, const DisplayPixelsSource* source, int32_t dstRow,
                             int32_t dstCol, void* platformContext);
    int16_t (*colorServices)(void* host, ColorPickRequest* request);
    HandleProcs* handleProcs;
    DescriptorParameters* descriptorParameters;

    uint32_t hostSig;   // the host's four-character signature
    void* platformData; // the host's window (a native window id), owner of the plug-in's dialogs
    HostColor foreground;
    HostColor background;
    int16_t samplingSupport;
    BigDocumentData* bigDocumentData;
    SPBasicSuite* sSPBasic;
    const void* iccProfileData; // the image's colour profile, or null
    int32_t iccProfileSize;
    CommandRequest* command; // null, or a command to carry out instead of the render
    int32_t hostFlags;       // kHostFlag… bits
};

// The host runs unattended (batches, scripts): the plug-in opens no window of its own, not even
// a notice; what the user must know goes to standard error.
constexpr int32_t kHostFlagUnattended = 1;

// The block passed with the About selector instead of a FilterRecord.
struct AboutRecord {
    void* hostContext;
    void* platformData;
    SPBasicSuite* sSPBasic;
    int32_t hostFlags; // kHostFlag… bits
};

// The one function a filter module exports. hostBlock is a FilterRecord*, or an AboutRecord*
// for kSelectorAbout; data is the plug-in's own slot, kept by the host between calls; result is
// set to 0 by the host before each call and read after it.
extern "C" {
using PluginMainProc = void (*)(int16_t selector, void* hostBlock, intptr_t* data, int16_t* result);
}

constexpr const char* kPluginMainSymbol = "PluginMain";
