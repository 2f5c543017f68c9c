// The scene library's constants: error codes with their names and meanings, open options, device
// information and control codes, and the library's fixed settings.
#pragma once

#include <cstdint>

// ---- Error codes -----------------------------------------------------------------------------------------
// Codes above OvErrPendingLimit are pending as OvErrPendingLimit; the raw code tells them apart.
inline constexpr int32_t OvErrNullArgument = 1;
// Two unrelated checks share this code: matrix combine modes and shape-path modes both run 1 to 3,
// so a 0 or a 4 in either one lands here.
inline constexpr int32_t OvErrBadMode = 2;
inline constexpr int32_t OvErrNoMemory = 3;
// The model-script reader raises this both for a statement keyword and for an option word that
// follows a statement, such as an unknown word after uv, normal, tag or mask.
inline constexpr int32_t OvErrUnknownKeyword = 4;
// Covers script tokens and numbers only; a plain file read that fails or comes up short is
// OvErrReadFailed (10) instead.
inline constexpr int32_t OvErrScriptRead = 5;
inline constexpr int32_t OvErrScriptWrite = 6;
// Only a clump with no vertices, no polygons and no children at all is refused; any one of the
// three is enough to close it.
inline constexpr int32_t OvErrEmptyClump = 7;
// Light types run 1 to 3; the same code also rejects an operation that the light's current type
// does not allow.
inline constexpr int32_t OvErrWrongLightType = 8;
// Tied to OvShapePathLimit: the search path is refused once it would pass 1022 characters.
inline constexpr int32_t OvErrPathTooLong = 9;
inline constexpr int32_t OvErrReadFailed = 10;
// Catch-all range check: negative open option counts, matrix element indices outside 0 to 3,
// modelling sizes or segment counts, and texture coordinates outside 0 to 1, so 1.0 passes and
// 1.01 does not.
inline constexpr int32_t OvErrOutOfRange = 11;
inline constexpr int32_t OvErrWriteFailed = 12;
// Code 13 means the search along the shape search path found nothing, while 14 means opening a
// file failed.
inline constexpr int32_t OvErrFileNotOnPath = 13;
inline constexpr int32_t OvErrCannotOpenFile = 14;
inline constexpr int32_t OvErrClumpHasParent = 15;
// Raised only when no device name is passed and OVDEVICE is also unset; either source alone is
// enough.
inline constexpr int32_t OvErrNoDeviceName = 18;
inline constexpr int32_t OvErrMaterialLocked = 19;
// Frame indices must fall within the texture's frames; a frame step outside the frame count has
// its own code, 21.
inline constexpr int32_t OvErrBadTextureFrame = 20;
inline constexpr int32_t OvErrBadFrameStep = 21;
// Width must be exactly 128, while height (23) need only be at least 128: a 128x256 raster passes
// both checks, and a 256x128 raster fails this one.
inline constexpr int32_t OvErrTextureWidth = 22;
inline constexpr int32_t OvErrTextureHeight = 23;
// Shared by vertex and polygon indices outside the clump's range.
inline constexpr int32_t OvErrBadVertexIndex = 24;
inline constexpr int32_t OvErrGlobalScene = 25;
// Each numeric sampling check is paired with a script-word form: 26/27 for geometry (pointcloud,
// wireframe, solid) and 28/29 for light (facet, vertex).
inline constexpr int32_t OvErrBadGeometrySampling = 26;
inline constexpr int32_t OvErrBadGeometrySamplingWord = 27;
inline constexpr int32_t OvErrBadLightSampling = 28;
inline constexpr int32_t OvErrBadLightSamplingWord = 29;
inline constexpr int32_t OvErrUnknownPrototype = 30;
inline constexpr int32_t OvErrZeroVector = 31;
// Codes 32 to 39 enforce model-script nesting: a model cannot begin inside a model or clump, a
// prototype must sit inside a model but outside any clump, and every end needs an open block.
inline constexpr int32_t OvErrModelAlreadyOpen = 32;
// Also raised when popping the last texture dictionary, so the dictionary stack never becomes
// empty.
inline constexpr int32_t OvErrNoOpenBlock = 33;
inline constexpr int32_t OvErrBlockStillOpen = 34;
inline constexpr int32_t OvErrProtoInsideClump = 35;
inline constexpr int32_t OvErrProtoOutsideModel = 36;
inline constexpr int32_t OvErrEmptyPrototype = 37;
inline constexpr int32_t OvErrNoOpenClump = 38;
inline constexpr int32_t OvErrNoClumpInScript = 39;
// A polygon needs 3 to 256 vertices: 2 gives this code, and 257 gives OvErrTooManyVertices.
inline constexpr int32_t OvErrTooFewVertices = 40;
inline constexpr int32_t OvErrTooManyVertices = 41;
inline constexpr int32_t OvErrBadTextureName = 43;
// Checked when a projection is set; an existing camera whose kind matches neither projection is
// reported as OvErrUnknownKind (75).
inline constexpr int32_t OvErrBadProjection = 44;
// On/off values are 1 for off and 2 for on, the same scheme as OvTraceOff and OvTraceOn, so 0 or 3
// fails here.
inline constexpr int32_t OvErrBadState = 45;
inline constexpr int32_t OvErrBadSearchMode = 46;
// Hints are a value from 0 to 7, so 8 and above are refused.
inline constexpr int32_t OvErrBadHints = 47;
inline constexpr int32_t OvErrNotSupported = 48;
inline constexpr int32_t OvErrBadAxisAlignment = 49;
inline constexpr int32_t OvErrBadUserDrawAlignment = 50;
inline constexpr int32_t OvErrBadJustification = 51;
inline constexpr int32_t OvErrBadTraceWord = 52;
inline constexpr int32_t OvErrBadHintWord = 53;
inline constexpr int32_t OvErrBadAxisAlignmentWord = 54;
inline constexpr int32_t OvErrBadInfoType = 55;
inline constexpr int32_t OvErrBadTextureMode = 56;
inline constexpr int32_t OvErrBadTextureModeWord = 57;
// The missing-word codes (58, 59) mean the statement had no word at all, unlike the bad-word codes
// 53 and 57.
inline constexpr int32_t OvErrMissingHintWord = 58;
inline constexpr int32_t OvErrMissingTextureModeWord = 59;
inline constexpr int32_t OvErrBadRasterFlags = 60;
// Dithering modes run 1 to 3, and the matching script words are on, off and auto (code 67).
inline constexpr int32_t OvErrBadDitherMode = 61;
inline constexpr int32_t OvErrRasterTooSmall = 62;
// Specific to the KVX device: it raises this for unknown information codes and for palette queries
// whenever the depth is not 8.
inline constexpr int32_t OvErrInfoUnanswered = 63;
// The NullDevice refuses every control code with this error, and the KVX device refuses only the
// codes it does not know.
inline constexpr int32_t OvErrControlNotSupported = 64;
inline constexpr int32_t OvErrOptionRefused = 65;
inline constexpr int32_t OvErrRasterInUse = 66;
inline constexpr int32_t OvErrBadDitheringWord = 67;
inline constexpr int32_t OvErrBadGammaWord = 68;
// The image readers refuse sizes of 32768 or more, so 32767 is the largest size accepted; a BMP
// with a palette must also have a 12- or 40-byte information header.
inline constexpr int32_t OvErrBadImageFile = 69;
// Its number 70 is also OvErrPendingLimit.
inline constexpr int32_t OvErrUserDrawAttached = 70;
inline constexpr int32_t OvErrPolygonCount = 71;
inline constexpr int32_t OvErrVertexInUse = 72;
inline constexpr int32_t OvErrBadTreeNode = 73;
// Binary shape versions -1, 0 and 1 are read; 2 or -2 is refused.
inline constexpr int32_t OvErrBadShapeVersion = 74;
// Used for camera projections that are neither perspective nor parallel, and for a material
// drawing routine found in no draw slot.
inline constexpr int32_t OvErrUnknownKind = 75;
// Gamma must be strictly above 0, so a gamma of 0 itself is refused.
inline constexpr int32_t OvErrBadGamma = 76;
// Dictionary errors: 77 covers a name already present or a texture already in some dictionary, and
// 78 covers a texture whose dictionary has no name for it.
inline constexpr int32_t OvErrTextureInDictionary = 77;
inline constexpr int32_t OvErrTextureNotFound = 78;
inline constexpr int32_t OvErrBadFormatLetter = 79;
inline constexpr int32_t OvErrBadSwapSize = 80;
// The raster depth must equal both the device's depth and the camera's.
inline constexpr int32_t OvErrDepthMismatch = 81;
inline constexpr int32_t OvErrNoTextureFrames = 82;
// Equals OvErrUserDrawAttached, so any code from 71 to 82, such as OvErrBadGamma (76), is pending
// as 70, and only the raw code separates it from a real OvErrUserDrawAttached.
inline constexpr int32_t OvErrPendingLimit = 70;
// Equals OvErrNoTextureFrames, the highest code defined and the last entry in kOvErrorTable.
inline constexpr int32_t OvErrLastCode = 82;

// Pairs an error code with its identifier spelled as text and a plain-language meaning.
struct OvErrorEntry {
  int32_t code;
  const char* name;
  const char* meaning;
};

// Entries run in ascending code order but the numbers skip 16, 17 and 42, so index 15 holds code
// 18; look entries up by code, not by position.
inline constexpr OvErrorEntry kOvErrorTable[] = {
    {OvErrNullArgument, "OvErrNullArgument", "a required argument (object, pointer, output address) is null"},
    {OvErrBadMode, "OvErrBadMode", "combine mode of a matrix operation not 1 (replace), 2 (pre-concatenate) or 3 (post-concatenate), or shape-path mode not 1 to 3"},
    {OvErrNoMemory, "OvErrNoMemory", "an allocation failed"},
    {OvErrUnknownKeyword, "OvErrUnknownKeyword", "unknown model-script keyword, or unknown option word after a statement (uv, normal, tag, mask)"},
    {OvErrScriptRead, "OvErrScriptRead", "a model-script token or number is missing or unreadable"},
    {OvErrScriptWrite, "OvErrScriptWrite", "writing a model script failed"},
    {OvErrEmptyClump, "OvErrEmptyClump", "a clump ends with no vertices, no polygons and no children"},
    {OvErrWrongLightType, "OvErrWrongLightType", "light type not 1 to 3, or an operation not valid for the light's type"},
    {OvErrPathTooLong, "OvErrPathTooLong", "the shape search path would exceed 1022 characters"},
    {OvErrReadFailed, "OvErrReadFailed", "a file read failed or came up short"},
    {OvErrOutOfRange, "OvErrOutOfRange", "a numeric argument outside its range: negative open option count, matrix element index outside 0 to 3, primitive sizes or segment counts of the modelling operations, texture coordinates outside 0 to 1"},
    {OvErrWriteFailed, "OvErrWriteFailed", "a file write or close failed"},
    {OvErrFileNotOnPath, "OvErrFileNotOnPath", "a file was not found on the shape search path"},
    {OvErrCannotOpenFile, "OvErrCannotOpenFile", "a file could not be opened"},
    {OvErrClumpHasParent, "OvErrClumpHasParent", "the clump is a child of another clump (scene membership is for top-level clumps only)"},
    {OvErrNoDeviceName, "OvErrNoDeviceName", "no device name given and the environment variable OVDEVICE is not set"},
    {OvErrMaterialLocked, "OvErrMaterialLocked", "the material is embedded in a polygon and cannot be destroyed"},
    {OvErrBadTextureFrame, "OvErrBadTextureFrame", "frame index outside the texture's frames"},
    {OvErrBadFrameStep, "OvErrBadFrameStep", "frame step outside the frame count"},
    {OvErrTextureWidth, "OvErrTextureWidth", "texture raster not 128 pixels wide"},
    {OvErrTextureHeight, "OvErrTextureHeight", "texture raster lower than 128 pixels"},
    {OvErrBadVertexIndex, "OvErrBadVertexIndex", "vertex (or polygon) index outside the clump's range"},
    {OvErrGlobalScene, "OvErrGlobalScene", "operation not allowed on or for the global scene"},
    {OvErrBadGeometrySampling, "OvErrBadGeometrySampling", "geometry sampling not 1 (point cloud), 2 (wire frame) or 3 (solid)"},
    {OvErrBadGeometrySamplingWord, "OvErrBadGeometrySamplingWord", "script word not pointcloud, wireframe or solid"},
    {OvErrBadLightSampling, "OvErrBadLightSampling", "light sampling not 1 (facet) or 2 (vertex)"},
    {OvErrBadLightSamplingWord, "OvErrBadLightSamplingWord", "script word not facet or vertex"},
    {OvErrUnknownPrototype, "OvErrUnknownPrototype", "prototype name not defined"},
    {OvErrZeroVector, "OvErrZeroVector", "zero direction, axis or up vector"},
    {OvErrModelAlreadyOpen, "OvErrModelAlreadyOpen", "a model begins while a model or clump is open"},
    {OvErrNoOpenBlock, "OvErrNoOpenBlock", "an end statement or a pop with nothing open (also popping the last texture dictionary)"},
    {OvErrBlockStillOpen, "OvErrBlockStillOpen", "a model or clump ends with inner blocks still open"},
    {OvErrProtoInsideClump, "OvErrProtoInsideClump", "a prototype begins inside a clump"},
    {OvErrProtoOutsideModel, "OvErrProtoOutsideModel", "a prototype statement outside a model"},
    {OvErrEmptyPrototype, "OvErrEmptyPrototype", "the prototype holds no clump"},
    {OvErrNoOpenClump, "OvErrNoOpenClump", "a geometry statement outside a clump"},
    {OvErrNoClumpInScript, "OvErrNoClumpInScript", "the script ended without producing a clump"},
    {OvErrTooFewVertices, "OvErrTooFewVertices", "polygon with fewer than 3 vertices"},
    {OvErrTooManyVertices, "OvErrTooManyVertices", "polygon with more than 256 vertices"},
    {OvErrBadTextureName, "OvErrBadTextureName", "a texture file name cannot be formed"},
    {OvErrBadProjection, "OvErrBadProjection", "camera projection not 1 (perspective) or 2 (parallel)"},
    {OvErrBadState, "OvErrBadState", "on/off value not 1 (off) or 2 (on): light switch, clump state, texture gamma correction"},
    {OvErrBadSearchMode, "OvErrBadSearchMode", "texture search mode not 1 or 2"},
    {OvErrBadHints, "OvErrBadHints", "clump hints above 7"},
    {OvErrNotSupported, "OvErrNotSupported", "operation not supported"},
    {OvErrBadAxisAlignment, "OvErrBadAxisAlignment", "axis alignment not 1 to 4"},
    {OvErrBadUserDrawAlignment, "OvErrBadUserDrawAlignment", "user-draw alignment not 1 to 4, or an operation not valid for the user-draw's alignment"},
    {OvErrBadJustification, "OvErrBadJustification", "conflicting user-draw justification flags"},
    {OvErrBadTraceWord, "OvErrBadTraceWord", "trace word not on or off"},
    {OvErrBadHintWord, "OvErrBadHintWord", "unknown hint word"},
    {OvErrBadAxisAlignmentWord, "OvErrBadAxisAlignmentWord", "unknown axis alignment word"},
    {OvErrBadInfoType, "OvErrBadInfoType", "library information number not 1 to 6"},
    {OvErrBadTextureMode, "OvErrBadTextureMode", "texture mode value above 3"},
    {OvErrBadTextureModeWord, "OvErrBadTextureModeWord", "unknown texture mode word"},
    {OvErrMissingHintWord, "OvErrMissingHintWord", "hint statement without a word"},
    {OvErrMissingTextureModeWord, "OvErrMissingTextureModeWord", "texture-mode statement without a word"},
    {OvErrBadRasterFlags, "OvErrBadRasterFlags", "conflicting raster flags"},
    {OvErrBadDitherMode, "OvErrBadDitherMode", "dithering mode not 1 to 3"},
    {OvErrRasterTooSmall, "OvErrRasterTooSmall", "the raster is smaller than the camera viewport it should hold"},
    {OvErrInfoUnanswered, "OvErrInfoUnanswered", "KVX device: an information code it cannot answer (unknown code, or a palette query when the depth is not 8)"},
    {OvErrControlNotSupported, "OvErrControlNotSupported", "device control request not supported (every code on the NullDevice, every unknown code on the KVX device)"},
    {OvErrOptionRefused, "OvErrOptionRefused", "the device did not accept an open option"},
    {OvErrRasterInUse, "OvErrRasterInUse", "the raster still belongs to a texture"},
    {OvErrBadDitheringWord, "OvErrBadDitheringWord", "texturedithering word not on, off or auto"},
    {OvErrBadGammaWord, "OvErrBadGammaWord", "texturegammacorrection word not on or off"},
    {OvErrBadImageFile, "OvErrBadImageFile", "an image file the readers refuse: a BMP information header of neither 12 nor 40 bytes with a palette, a colour map over 256 entries or of a length or kind that does not fit, a size of 32768 or more, or a bit count, depth or compression they do not decode"},
    {OvErrUserDrawAttached, "OvErrUserDrawAttached", "a user-draw object is already attached to a camera"},
    {OvErrPolygonCount, "OvErrPolygonCount", "a clump's polygon count does not match its polygon list"},
    {OvErrVertexInUse, "OvErrVertexInUse", "a vertex is still used by polygons"},
    {OvErrBadTreeNode, "OvErrBadTreeNode", "separating-plane tree node of the wrong kind"},
    {OvErrBadShapeVersion, "OvErrBadShapeVersion", "binary shape version not -1, 0 or 1"},
    {OvErrUnknownKind, "OvErrUnknownKind", "a kind value that matches no known kind: camera projection neither perspective nor parallel, material drawing routine in no draw slot"},
    {OvErrBadGamma, "OvErrBadGamma", "gamma not above 0"},
    {OvErrTextureInDictionary, "OvErrTextureInDictionary", "the name is already in the dictionary, or the texture already belongs to one"},
    {OvErrTextureNotFound, "OvErrTextureNotFound", "the texture's dictionary has no name for it"},
    {OvErrBadFormatLetter, "OvErrBadFormatLetter", "bad letter in a token-reader format"},
    {OvErrBadSwapSize, "OvErrBadSwapSize", "byte-swap element size not supported"},
    {OvErrDepthMismatch, "OvErrDepthMismatch", "raster depth differs from the device's or the camera's"},
    {OvErrNoTextureFrames, "OvErrNoTextureFrames", "texture without frames or pixels"},
};

// ---- Open options ----------------------------------------------------------------------------------------
inline constexpr int32_t OvOptionAccepted = 1;  // also the code of the pair that stands for no option
// Options 1001 to 1003 reuse the numbers of OvInfoScreenWidth, OvInfoScreenHeight and
// OvInfoScreenDepth; a device that refuses one reports OvErrOptionRefused.
inline constexpr int32_t OvOptionWidth = 1001;
inline constexpr int32_t OvOptionHeight = 1002;
inline constexpr int32_t OvOptionDepth = 1003;

// ---- Device information codes (OvDeviceInfo) ----------------------------------------------------------
inline constexpr int32_t OvInfoDepth = 1;
inline constexpr int32_t OvInfoCode3 = 3;
// The screen pair gives width before height (1001, 1002), whereas the off-screen pair is height
// 1102 and then width 1103.
inline constexpr int32_t OvInfoScreenWidth = 1001;
inline constexpr int32_t OvInfoScreenHeight = 1002;
inline constexpr int32_t OvInfoScreenDepth = 1003;  // the same answer as OvInfoDepth
inline constexpr int32_t OvInfoCode1004 = 1004;
inline constexpr int32_t OvInfoOffscreenHeight = 1102;
inline constexpr int32_t OvInfoOffscreenWidth = 1103;
inline constexpr int32_t OvInfoHasCursor = 1104;
inline constexpr int32_t OvInfoCursorWidth = 1105;
inline constexpr int32_t OvInfoCursorHeight = 1106;
// 1107 and 1108 are also OvCtlSetCursorColor1 and OvCtlSetCursorColor2, so the same number reads
// or sets a cursor colour depending on whether it goes to OvDeviceInfo or OvDeviceControl.
inline constexpr int32_t OvInfoCursorColor1 = 1107;
inline constexpr int32_t OvInfoCursorColor2 = 1108;
inline constexpr int32_t OvInfoHasMouse = 1111;
inline constexpr int32_t OvInfoMouseState = 1112;

// ---- Device control codes (OvDeviceControl) --------------------------------------------------------------
inline constexpr int32_t OvCtlClearDeviceFlag = 253;
// Pairs with 253 to set or clear a device flag; on the NullDevice both fail like every other
// control code.
inline constexpr int32_t OvCtlSetDeviceFlag = 254;
// Control codes 1005 to 1013 start right after the last screen information code, 1004.
inline constexpr int32_t OvCtlPackColor = 1005;
inline constexpr int32_t OvCtlDrawChar = 1006;
inline constexpr int32_t OvCtlMakeCursorFromBits = 1007;
inline constexpr int32_t OvCtlMakeCursorFromText = 1008;
inline constexpr int32_t OvCtlNop = 1009;
inline constexpr int32_t OvCtlSetMouseLimits = 1010;
inline constexpr int32_t OvCtlSetCursor = 1011;
inline constexpr int32_t OvCtlHideCursor = 1012;
inline constexpr int32_t OvCtlReadMouse = 1013;
inline constexpr int32_t OvCtlShowCursorAt = 1101;
inline constexpr int32_t OvCtlSetCursorColor1 = 1107;
inline constexpr int32_t OvCtlSetCursorColor2 = 1108;
inline constexpr int32_t OvCtlSetCursorHotspot = 1109;
inline constexpr int32_t OvCtlLoadCursorShape = 1110;
// The image codes follow the last information code, OvInfoMouseState (1112).
inline constexpr int32_t OvCtlPutImage = 1113;
inline constexpr int32_t OvCtlPutImageInColor = 1114;
inline constexpr int32_t OvCtlSetDrawFlag = 1115;
inline constexpr int32_t OvCtlDrawLine = 1116;
inline constexpr int32_t OvCtlFillRect = 1117;

// ---- Library settings -----------------------------------------------------------------------------------
inline constexpr int32_t OvTraceOff = 1;
inline constexpr int32_t OvTraceOn = 2;
// Any gamma set later must be above 0 (OvErrBadGamma); texture gamma correction is switched with 1
// for off and 2 for on.
inline constexpr uint32_t OvDefaultGammaBits = 0x400E38DA;  // 2.2222 as a float
inline constexpr int32_t OvLibraryMajorVersion = 1;
inline constexpr int32_t OvLibraryMinorVersion = 3;
inline constexpr char OvLibraryVariant[] = "KVX Only";
// Paths past 1022 characters, one less than this limit, are refused with OvErrPathTooLong.
inline constexpr int32_t OvShapePathLimit = 1023;  // characters the shape search path can hold
// With the terminator counted, the longest full path that fits is 511 characters.
inline constexpr int32_t OvFoundPathSize = 512;    // bytes of a found file's full path, terminator included
