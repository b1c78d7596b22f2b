// CTwRpOutfile: the expansion of report output file names: "%...%" variables with the date
// letters Y, M and D, then a valid file name. Stateless; the date is passed in.
#pragma once

#include <ctime>

#include "foundation/KvcString.h"

class CTwRpOutfile {
public:
    virtual ~CTwRpOutfile() = default;

    // The pattern with each "%name%" pair expanded for the local date of now; an unclosed
    // variable is dropped; the result made a valid file name.
    static void Expand(CKvcString& pattern, time_t now);
    // YYYY, YYY, YY, Y, MM, M, DD and D (any case) replaced by the local date of now.
    static void ExpandDate(CKvcString& text, time_t now);
    // Each of \ / * ? " < > | : becomes "_".
    static void MakeValidFileName(CKvcString& text);
};
