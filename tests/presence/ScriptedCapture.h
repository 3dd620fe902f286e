#pragma once

// A capture object that hands out frames chosen by the test, the way a camera
// driver would: from whatever thread reads it, optionally slowly, and noting
// whether it was ever read after it was released.

#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class ScriptedCapture : public cv::VideoCapture {
public:
    // Frame n (from 0); an empty matrix is an empty frame. `ends` frames in,
    // reads fail as from an unplugged camera (never with a negative value).
    using Script = std::function<cv::Mat(int n)>;

    struct Probe {
        std::atomic<int> reads{0};
        std::atomic<bool> reading{false};
        std::atomic<bool> released{false};
        std::atomic<bool> readAfterRelease{false};
    };

    ScriptedCapture(Script script, std::shared_ptr<Probe> probe, int ends = -1,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0))
        : m_script(std::move(script)), m_probe(std::move(probe)), m_ends(ends), m_delay(delay)
    {
    }

    bool isOpened() const override { return !m_probe->released; }
    void release() override { m_probe->released = true; }

    bool read(cv::OutputArray image) override
    {
        m_probe->reading = true;
        if (m_probe->released)
            m_probe->readAfterRelease = true;
        if (m_delay.count() > 0)
            std::this_thread::sleep_for(m_delay);
        const int n = m_probe->reads++;
        const bool delivered = m_ends < 0 || n < m_ends;
        if (delivered)
            m_script(n).copyTo(image);
        else
            image.release();
        if (m_probe->released)
            m_probe->readAfterRelease = true;
        m_probe->reading = false;
        return delivered;
    }

private:
    Script m_script;
    std::shared_ptr<Probe> m_probe;
    int m_ends;
    std::chrono::milliseconds m_delay;
};
