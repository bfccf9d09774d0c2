#pragma once

class CZOL;

// Builds the host parameters of a processor and hands them over: the
// instrument group, the effect group with its four sub-groups and the ten
// group sub-groups, in the order hosts list them. Building writes nothing
// into the engine: a default reaches it only when the host sets a value.
class CZOLParameterTree
{
public:
    static constexpr int numGroupsWithParameters = 10;

    static void addTo(CZOL& processor);
};
