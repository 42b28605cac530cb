// Linux line speeds: filled by the serial backend.
