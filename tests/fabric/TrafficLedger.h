#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zq::test {

// Traffic between two raw modules on two hosts, counted packet by packet,
// for the fault tests: a sender on one proxy sends numbered packets to a
// receiver behind another proxy at a steady rate; the sender's reports
// (43982) and the receiver's arrivals are taken down as they come. Both
// modules live in this process, so every delay is measured on one clock.
class TrafficLedger {
public:
    using Clock = std::chrono::steady_clock;

    struct Plan {
        uint16_t senderPort = 0;        // the sending proxy
        uint16_t senderModule = 17;
        // The receiving proxy's port, asked again whenever the receiver must
        // connect (the proxy may have been started again elsewhere).
        std::function<uint16_t()> receiverPort;
        uint16_t receiverModule = 23;
        uint32_t receiverProxy = 0;     // its proxy's address
        int packetsPerSecond = 500;
        size_t payloadBytes = 16;       // at least 12
        std::chrono::milliseconds deadline{2000};
    };

    // What became of every packet sent.
    struct Figures {
        size_t sent = 0;
        size_t delivered = 0;           // distinct packets that reached the receiver
        size_t reported = 0;            // distinct packets reported to the sender
        std::map<uint32_t, size_t> codes;  // reports by code
        size_t both = 0;                // delivered and reported
        size_t lost = 0;                // neither: lost without a report
        std::vector<std::pair<uint32_t, long long>> lostIds;  // the first few: id, ms after the first was sent
        size_t duplicates = 0;          // reached the receiver more than once
        size_t outOfOrder = 0;          // reached it after a later one
        size_t late = 0;                // delivered later than the deadline after sending
        size_t deliveredAfterReport = 0;
        size_t reportsLate = 0;         // reported later than the deadline (and a tick) after sending
        Clock::duration slowestDelivery{};
        Clock::duration slowestReport{};
        std::string Text() const;
        std::string LostText() const;
    };

    explicit TrafficLedger(Plan plan);
    ~TrafficLedger();
    TrafficLedger(const TrafficLedger&) = delete;
    TrafficLedger& operator=(const TrafficLedger&) = delete;

    // Connects and registers both modules; false (and why in Error()) when
    // they cannot.
    bool Start();
    // Stops sending; then waits `settle` for the last reports and arrivals.
    void Stop(std::chrono::milliseconds settle);
    Figures Count() const;
    size_t SentSoFar() const { return m_sentCount.load(); }
    size_t DeliveredSoFar() const;
    std::string Error() const;

private:
    struct Sent {
        Clock::time_point at;
    };
    struct Arrival {
        uint32_t id;
        Clock::time_point at;
    };
    void SendLoop();
    void ReportLoop();
    void ReceiveLoop();

    Plan m_plan;
    std::atomic<bool> m_sending{false};
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_sentCount{0};
    int m_senderFd = -1;

    mutable std::mutex m_lock;  // guards what is below
    std::vector<Clock::time_point> m_sentAt;  // by id - 1
    std::vector<Arrival> m_arrivals;
    std::map<uint32_t, std::pair<uint32_t, Clock::time_point>> m_reports;  // id -> code, when
    std::string m_error;
    std::atomic<bool> m_receiverReady{false};

    std::thread m_sender;
    std::thread m_reportReader;
    std::thread m_receiver;
    struct Clients;
    std::unique_ptr<Clients> m_clients;
};

}  // namespace zq::test
