#pragma once

#include <vector>

// For a target whose inputs each reach tens of thousands of coverage features (a map with its
// world, the script API with its pool). libFuzzer's entropic schedule keeps as "rare" every
// feature seen fewer than 255 times, and for each feature an input reaches below that count it
// searches the whole rare list: in a target that runs tens of inputs a second, most features stay
// under 255 for minutes and the list holds thousands, so this search took a quarter to a third of
// the map target's time. A threshold of 8 keeps the schedule (the 100 rarest features at least,
// and every feature seen fewer than 8 times) and the search short. A threshold given on the command
// line still wins: the default goes before every argument, and libFuzzer takes a flag's last value.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static const char threshold[] = "-entropic_feature_frequency_threshold=8";
    static std::vector<char*> arguments;
    arguments.assign(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + (arguments.empty() ? 0 : 1), const_cast<char*>(threshold));
    arguments.push_back(nullptr);
    *argc = int(arguments.size()) - 1;
    *argv = arguments.data();
    return 0;
}
