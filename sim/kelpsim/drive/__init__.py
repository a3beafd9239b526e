"""Seeded random drives: a car's day of events against one simulated head unit running
`kelpd serve`, with every promise checked after every event (see sim/drive)."""
