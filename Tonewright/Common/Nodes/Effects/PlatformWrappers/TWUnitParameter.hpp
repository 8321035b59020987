#pragma once
// A wrapper's table of unit parameters, one row a property, and the macro that declares the
// property's default, range and accessors from its row.

#include <cstdint>

#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

/// One property of a wrapper: the unit's parameter it is sent to and how.
struct TWUnitParameter {
    std::uint32_t id;
    double minimum;
    double maximum;
    double factor;
    double initial;
};

/// Inside a wrapper class whose table is `parameterTable` and which has value(index) and
/// setValue(index, value): the default and range statics and the accessors of that row
/// (name(), setName(value)).
#define TW_UNIT_PARAMETER(index, name, Name)                                                                 \
    static constexpr double default##Name = parameterTable[index].initial;                                   \
    static constexpr tw::ClosedRange<double> name##Range{parameterTable[index].minimum,                      \
                                                         parameterTable[index].maximum};                     \
    double name() const { return this->value(index); }                                                       \
    void set##Name(double newValue) { this->setValue(index, newValue); }
