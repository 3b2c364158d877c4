// Line patterns of the input verification section of an SES report.
#pragma once

#include "reader/patterns/common.hpp"
#include "reader/patterns/regex.hpp"

namespace qv::reader::pat {

#define QV_PATTERN(fn, text)              \
    inline const rx::Regex& fn() {        \
        static const rx::Regex r(text);   \
        return r;                         \
    }

// Supplementary output option (Form 1C).
QV_PATTERN(f1c, "\\s{28}SUPPLEMENTARY OUTPUT OPTION\\s+(\\d)")
// Fire simulation option, anywhere in the line.
QV_PATTERN(f1g_fire, "FIRE SIMULATION OPTION\\s+(\\d)")
// Ambient dry-bulb temperature and its unit word after "DEG".
QV_PATTERN(ambient, "AMBIENT AIR DRY-BULB TEMPERATURE\\s+(-?\\d+.\\d)\\s+DEG(?:\\s+([CF])\\b)?")
// Segment title line: type; segment; title.
QV_PATTERN(f3a, "INPUT VERIFICATION FOR (LINE SEGMENT|VENTILATION SHAFT)\\s+\\d+\\s-\\s*(\\d+)\\s+(\\S.*)FORM")
QV_PATTERN(f3a_2, "LINE SEGMENT TYPE.{72}\\s*(\\d+)\\s")
QV_PATTERN(f3a_pressure, "CONSTANT PRESSURE ACROSS SEGMENT\\s+(.+)\\s{3}PA$")
// Form 4 heat sources.
QV_PATTERN(f4_location, "LOCATION OF SOURCE.{65}-\\s*(\\d+)\\s-\\s*(\\d+)$")
QV_PATTERN(f4_sensible, "SENSIBLE HEAT RATE\\s*(" QV_LOOSE ")\\s{3}")
QV_PATTERN(f4_latent, "LATENT HEAT RATE\\s*(" QV_LOOSE ")\\s{3}")
QV_PATTERN(f4_active, "SIMULATION TIME AFTER WHICH SOURCE BECOMES ACTIVE\\s*(" QV_LOOSE ")\\s{3}")
QV_PATTERN(f4_inactive, "SIMULATION TIME AFTER WHICH SOURCE BECOMES INACTIVE\\s*(" QV_LOOSE ")\\s{3}")
QV_PATTERN(f4_flame, "FIRE SOURCE EFFECTIVE FLAME TEMPERATURE\\s*(" QV_LOOSE ")\\s{3}")
QV_PATTERN(f4_area, "FIRE SOURCE EFFECTIVE AREA FOR RADIATION\\s*(" QV_LOOSE ")\\s{3}")
// Form 5 ventilation shafts, fans and dampers.
QV_PATTERN(f5a, "INPUT VERIFICATION FOR VENTILATION SHAFT\\s+\\d+\\s-\\s*(\\d+)\\s+\\S.*FORM")
QV_PATTERN(f5c_fan_type, "FAN TYPE\\s+(\\d+)\\s+FORM 5C")
QV_PATTERN(f5c_fan_on, "SIMULATION TIME AFTER WHICH FAN SWITCHES ON\\s+(\\d+)\\s+SECONDS")
QV_PATTERN(f5c_fan_off, "SIMULATION TIME AFTER WHICH FAN SWITCHES OFF\\s+(\\d+)\\s+SECONDS")
QV_PATTERN(f5c_fan_direction, "DIRECTION OF FAN OPERATION\\s+(-?\\d+)\\s")
// Head-loss line in the SI layout, or in the IP layout (lengths printed with one
// decimal, which the SI layout's columns never fit).
QV_PATTERN(f5d_head_loss, "(?:.{18}\\..{30}\\.\\d+|\\s+\\d+\\s+\\d+\\.\\d\\s+\\d+\\.\\d\\s+\\d+\\.\\d)\\s{12,}(" QV_DEC
                          ")\\s+(" QV_DEC ")\\s+(" QV_DEC ")\\s+(" QV_DEC ")$")
// Start of Form 6.
QV_PATTERN(f6, "NODE NUMBER\\s")
// Form 7C impulse fans.
QV_PATTERN(f7c_A, "\\s{23}IMPULSE FAN TYPE\\s{49,}(\\d+)")
QV_PATTERN(f7c_B, "\\s{23}FOR LINE SEGMENT TYPE\\s{44,}(\\d+)")
QV_PATTERN(f7c_3, "\\s{23}IMPULSE FAN NOZZLE DISCHARGE VELOCITY\\s+(" QV_SDEC ")\\s")
QV_PATTERN(f7c_4, "\\s{23}SIMULATION TIME AFTER WHICH IMPULSE FAN SWITCHES ON\\s+(" QV_SDEC ")\\s")
QV_PATTERN(f7c_5, "\\s{23}SIMULATION TIME AFTER WHICH IMPULSE FAN SWITCHES OFF\\s+(" QV_SDEC ")\\s")
// Form 8 train routes.
QV_PATTERN(f8a, "INPUT VERIFICATION FOR TRAIN ROUTE\\s+(\\d+)\\s+\\S.*FORM")
QV_PATTERN(f8f, "(?:\\s{26,29}(-?\\d+)\\s+|\\s{46,49})(-?\\d+)\\s+(" QV_DEC ")\\s+TO\\s+(" QV_DEC ")\\s")
// Form 9 train types.
QV_PATTERN(f9a_1, "INPUT VERIFICATION FOR TRAIN TYPE\\s*(-?\\d+)\\s{3}.+FORM 9A")
QV_PATTERN(f9a_length, "TOTAL LENGTH OF TRAIN\\s+(" QV_DEC ")\\s")
// Form 12 heading and its control-group lines: abbreviated prints; summary option.
QV_PATTERN(f12, "\\s{34}INPUT VERIFICATION OF CONTROL GROUP INFORMATION")
QV_PATTERN(sum_op, "\\s+\\d+\\s+\\d+\\s+\\d+.\\d+\\s+(\\d+)\\s+(\\d+)\\s-\\s.+\\d+\\s+\\d+\\s+" QV_DEC)

}  // namespace qv::reader::pat
