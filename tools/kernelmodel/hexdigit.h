// A hexadecimal digit's value, for the kernel model's number parser and the
// board's journal, which escapes bytes as \xHH: a header of its own, so that
// a reader of the journal needs none of the model.
#pragma once

namespace kernelmodel {

// Either case; -1 for any other character.
inline int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace kernelmodel
