// A PKCS#11 module whose answers come from the fuzz input. Built as libtlxcryptoki.so and linked
// into the fuzz programs, so that the token object's own loading binds it (through its
// C_GetFunctionList table) as it would bind a card's module.
//
// The script is read in call order:
//   result   1 byte: CKR_OK, or one of a few failures (the byte modulo their count, 0 is CKR_OK)
//   length   1 byte: 0 to 0xFB as such; 0xFC then 4 bytes, 0xFD then 2 bytes (little-endian);
//            0xFE then a raw CK_ULONG (8 bytes); 0xFF is CK_UNAVAILABLE_INFORMATION
// C_FindObjectsInit: result.  C_FindObjects: result, then the count claimed (a length; handles
// 1, 2, ... are written up to the room given).  C_GetAttributeValue: result, then per attribute
// a length: without a buffer it is the length announced; with a buffer, the module writes that
// many bytes of the script (cut to the room given) and returns the length as it was scripted,
// whether it fits or not.  C_CreateObject: result (every value of the template is read first).
// Everything else succeeds without reading the script. Past the script's end every byte is 0.
#pragma once

#include <cstddef>
#include <cstdint>

// The module answers from `script` from now on; the bytes are borrowed until the next start.
extern "C" void ScriptedModuleStart(const uint8_t* script, size_t size);
