#pragma once

#include <cstddef>
#include <cstdint>

// libFuzzer's custom mutator for the configuration targets: mostly edits of the file text by whole
// statements of a config-shaped grammar (tables, keys of the key table in every TOML form, values of every
// type), two times in three tried again until toml11 takes the text, so that most inputs are valid UTF-8
// and many valid TOML; now and then libFuzzer's own byte mutation, so that broken texts are tried too. The
// draft bytes after the marker mutate apart.
namespace TextMutator {
size_t mutate(uint8_t *data, size_t size, size_t maxSize, unsigned seed);
}
