#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Args.h"
#include "common/Stats.h"
#include "support/ProxyProcess.h"

// The driver side that the whole-process benchmarks share.
namespace zq::bench {

// zq-proxy on a free port; null, with a line on stderr, when it did not start.
std::unique_ptr<test::ProxyProcess> StartProxy();

// The runs of each point: a system and a payload size.
template <class Result>
using PointRuns = std::map<std::pair<std::string, long>, std::vector<Result>>;

// The points to run and how often: --sizes, --systems (lib,raw,zmq by
// default) and --repeat (3).
struct PointPlan {
    PointPlan(const Args& args, const std::string& defaultSizes)
        : sizes(args.Ints("sizes", defaultSizes)),
          systems(args.Words("systems", "lib,raw,zmq")),
          repeat(args.Int("repeat", 3)) {}

    std::vector<long> sizes;
    std::vector<std::string> systems;
    long repeat;
};

// `repeat` runs of every point, interleaved run by run, so that a change of
// machine load touches every system alike.
template <class Result, class Run>
PointRuns<Result> RunInterleaved(const PointPlan& plan, Run run) {
    PointRuns<Result> runs;
    for (long r = 0; r < plan.repeat; ++r)
        for (long size : plan.sizes)
            for (const std::string& system : plan.systems) runs[{system, size}].push_back(run(system, size));
    return runs;
}

// The median of one figure over the good runs (`ok`) of a point.
template <class Result, class Figure>
double MedianOf(const PointRuns<Result>& runs, const std::string& system, long size, Figure figure) {
    std::vector<double> values;
    if (const auto it = runs.find({system, size}); it != runs.end())
        for (const Result& r : it->second)
            if (r.ok) values.push_back(static_cast<double>(std::invoke(figure, r)));
    return Median(values);
}

}  // namespace zq::bench
