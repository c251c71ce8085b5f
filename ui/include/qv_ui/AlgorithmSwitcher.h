#pragma once

namespace quenvald::ui
{
/** How the settings window and the room-size box act on a processor that runs one of
    several network variants (0 automatic room size / high precision, 1 small, 2 medium,
    3 large, 4 low latency). The processor implements it; the kit never sees its headers.

    loadAlgorithm() is called on the message thread and must leave the audio thread
    undisturbed: build the variant off the audio thread and publish it atomically. */
class AlgorithmSwitcher
{
public:
    virtual ~AlgorithmSwitcher() = default;

    virtual int getSelectedAlgorithm() const = 0;
    virtual void setSelectedAlgorithm (int variant) = 0;
    virtual void loadAlgorithm (int variant) = 0;
    /** The room-size arrows: selects and loads a room variant and leaves the latency mode as
        it is (the settings' toggles set the mode with their variants). */
    virtual void loadRoomSize (int variant)
    {
        setSelectedAlgorithm (variant);
        loadAlgorithm (variant);
    }
    virtual void setLowLatency (bool on) = 0;
    /** Recomputes the look-ahead and reports a changed latency to the host. */
    virtual void updateLatency() = 0;
};

} // namespace quenvald::ui
