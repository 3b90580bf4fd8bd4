// The input file of the web benchmarks: `mib` MiB of words that do not repeat
// soon, written a MiB at a time.
'use strict';
const fs = require('fs');

module.exports = function writeInput(file, mib) {
  const fd = fs.openSync(file, 'w');
  const block = Buffer.alloc(1 << 20);
  for (let i = 0; i < mib; ++i) {
    for (let j = 0; j < block.length; j += 4) block.writeUInt32LE((i * 2654435761 + j * 40503) >>> 0, j);
    fs.writeSync(fd, block);
  }
  fs.closeSync(fd);
};
