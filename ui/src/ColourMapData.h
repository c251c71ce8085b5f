/*
 * Declares two constant tables of 256 rows by three floats.
 */
#pragma once

namespace quenvald::ui::colourmapdata
{
extern const float infernoData[256][3];
extern const float magmaData[256][3];
}
