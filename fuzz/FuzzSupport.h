// What the fuzz targets share: the toolkit's base library (no display) and a token object bound to
// the scripted module.
#pragma once

#include <cstddef>
#include <cstdint>

class KeyrionManagerMain;

// Starts wxWidgets' base library once, its log silenced (a bad input is expected to be refused).
void StartToolkit();

// The token object, made once: the program's own loading binds the scripted module.
KeyrionManagerMain& ScriptedManager();

// The token object as after a fresh connection to a token with a session: empty tables, nothing
// read yet, not logged in; the module answers from `script`.
KeyrionManagerMain& FreshConnection(const uint8_t* script, size_t size);
