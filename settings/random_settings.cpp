/*
 * Draws random settings from a RandomSource. random_in_range gives evenly spread integers by
 * masking and rejecting, and random_color takes three draws. randomise fills the record through a
 * fixed sequence of draws, so changing the order or number of calls changes every later setting
 * for a seed.
 */
#include "settings/random_settings.h"

#include <utility>

namespace lumenfold {

int32_t random_in_range(RandomSource& random, int32_t low, int32_t high) {
    if (high < low) {
        std::swap(low, high);
    }
    const int64_t span = int64_t(high) - low;
    // The mask grows to the smallest 2^k − 1 not below the span; for example, a span of 100 gives
    // 127. A span of 0 keeps mask 1, and the loop stops at INT32_MAX.
    int64_t mask = 1;
    while (mask < span && mask != INT32_MAX) {
        mask = mask * 2 + 1;
    }
    for (;;) {
        // A draw shifted by 4 lies in 0..2047, and values above high are drawn again. For example,
        // for 0..100 the mask is 127, so about 101 of every 128 masked values are kept.
        const int64_t r = random.next() >> 4;
        const int64_t result = low + (mask & r);
        if (result <= high) {
            return int32_t(result);
        }
    }
}

void random_color(RandomSource& random, uint16_t& red, uint16_t& green, uint16_t& blue) {
    red = colour_word(random.next() & 255);
    green = colour_word(random.next() & 255);
    blue = colour_word(random.next() & 255);
}

void randomise(RandomSource& r, ParameterRecord& p) {
    auto in = [&r](int32_t low, int32_t high) {
        return random_in_range(r, low, high);
    };
    p.spike_brightness = in(0, 100); // 1
    p.spike_width = in(0, 100);
    p.spike_radius = in(0, 100);
    p.spike_count = in(0, 100);
    p.sun_radius = in(0, 50);      // 2
    p.sun_cold_hot = in(0, 100);   // 3
    p.sun_smear = in(0, 30);       // 4
    p.sun_swirl_size = in(5, 50);  // 5
    p.sun_swirl_count = in(0, 30); // 6
    p.sun_detail = in(30, 70);     // 7
    p.spike_gamma = in(0, 100);    // 8
    p.vortices = in(0, 1);         // 9
    p.monopoles = in(0, 1);
    random_color(r, p.sun_red, p.sun_green, p.sun_blue); // 10
    random_color(r, p.flare_red, p.flare_green, p.flare_blue);
    random_color(r, p.halo_red, p.halo_green, p.halo_blue);
    p.halo_radius = in(0, 100);     // 11
    p.halo_brightness = in(30, 70); // 12
    p.bow_radius = in(0, 100);      // 13
    p.bow_width = in(0, 100);
    p.master_brightness = in(25, 37);    // 14
    p.flare_detail = 25;                 // 15
    // Drawn as 50 plus 0..50, so the brightness lies in 50..100.
    p.flare_brightness = 50 + in(0, 50); // 16
    p.flip_bow = in(0, 1);               // 17
    p.bow_brightness = in(0, 100);       // 18
    p.flare_width = in(0, 100);
    p.flare_count = in(0, 20);                                 // 19
    p.spike_diffraction = in(0, 100);                          // 20
    p.spike_detail = in(20, 80);                               // 21
    p.random_seed = r.next() & 2047;                           // 22
    random_color(r, p.spike_red, p.spike_green, p.spike_blue); // 23
    random_color(r, p.spare_color_2[0], p.spare_color_2[1], p.spare_color_2[2]);
    p.spare_color_1[0] = p.halo_red; // 24
    p.spare_color_1[1] = p.halo_green;
    p.spare_color_1[2] = p.halo_blue;
    // Draws of 95..100, about 6 in 101, give an eclipse; the rest give a normal sun.
    p.sun_type = in(0, 100) > 94 ? int32_t(SunType::eclipse) : int32_t(SunType::normal); // 25
    p.bow_smear = in(0, 100);                                                            // 26
    p.flare_radius = in(0, 50);                                                          // 27
    // In draws of 21..100 the spikes take the sun's colour in place of the one just drawn for
    // them. The earlier draw still happens, so the sequence stays the same.
    if (in(0, 100) > 20) {                                                               // 28
        p.spike_red = p.sun_red;
        p.spike_green = p.sun_green;
        p.spike_blue = p.sun_blue;
    }
    // 29, 30: directions, usually none, sometimes within ±0.70 in steps of 0.01.
    p.flare_z = p.flare_y = p.flare_x = 0;
    if (in(0, 100) > 60) {
        p.flare_x = float(in(0, 140) - 70) / 100.0f;
        p.flare_y = float(in(0, 140) - 70) / 100.0f;
    }
    p.spike_z = p.spike_y = p.spike_x = 0;
    if (in(0, 100) >= 61) {
        p.spike_x = float(in(0, 140) - 70) / 100.0f;
        p.spike_y = float(in(0, 140) - 70) / 100.0f;
    }
}

} // namespace lumenfold
