"""Synthetic training material shared by the family's trainers: sentences,
text-to-speech rendering, room impulse responses and signal helpers."""
