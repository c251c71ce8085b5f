#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>

namespace quenvald::ui
{
/** Answers "should the live displays stand still now?". The kit's visualisers take one of
    these; an empty predicate never freezes. */
using FreezePredicate = std::function<bool()>;

/** True when the framework's host detection reports Adobe Audition or Premiere Pro,
    the hosts whose offline rendering freezes the displays. */
bool hostFreezesDisplaysDuringOfflineRender();

/** Freezes while the processor renders offline (its non-real-time flag) in such a host.
    The host test can be replaced (tests reach both branches that way). */
FreezePredicate makeOfflineRenderFreeze (const juce::AudioProcessor& processor,
                                         std::function<bool()> hostFreezes = hostFreezesDisplaysDuringOfflineRender);

} // namespace quenvald::ui
