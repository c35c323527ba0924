// The texts of the picture layer, each once. Readers raise these by name; nothing else in the layer
// spells a user-visible message.
#pragma once

namespace GraphicsConsts {
// Windows bitmap reader (EInvalidGraphic; a short value gives the core's "Stream read error").
inline constexpr const char* SInvalidBitmap = "Bitmap image is not valid";
// Placeable metafile reader (EInvalidGraphic).
inline constexpr const char* SInvalidMetafile = "Metafile is not valid";
// JPEG reader (EJPEG), filled with the codec's message number.
inline constexpr const char* SJPEGError = "JPEG error #%1";
// GIF reader (GIFException).
inline constexpr const char* SGIFInvalidSignature = "Invalid GIF signature";
inline constexpr const char* SGIFUnsupportedVersion = "Unsupported GIF version";
inline constexpr const char* SGIFPrematureEnd = "Premature end of data";
inline constexpr const char* SGIFInvalidData = "Invalid GIF data";
// A header that claims more pixels than the program can hold (EOutOfResources), width and height.
inline constexpr const char* SPictureTooLarge = "Picture of %1 by %2 pixels is too large to load";
// A graphic class that cannot be created from a file of this extension (EInvalidGraphic).
inline constexpr const char* SUnknownExtension = "Unknown picture file extension (.%1)";

// Descriptions of the registered picture file formats, and the word that leads the joined entry.
inline constexpr const char* SAllFilter = "All";
inline constexpr const char* SGIFImage = "GIF Image";
inline constexpr const char* SJPEGImageFile = "JPEG Image File";
inline constexpr const char* SVBitmaps = "Bitmaps";
inline constexpr const char* SVIcons = "Icons";
inline constexpr const char* SVEnhMetafiles = "Enhanced Metafiles";
inline constexpr const char* SVMetafiles = "Metafiles";
}  // namespace GraphicsConsts
