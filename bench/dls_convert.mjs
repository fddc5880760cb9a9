// node dls_convert.mjs IN OUT: a bank or DLS file IN (.sf2, .sf3, .dls)
// converted by spessasynth_core into OUT (.dls or .sf2), the peer of
// veldran.exe's DLS both ways; bench/dls.sh runs it from the folder it
// installs spessasynth_core into.
import { SoundBankLoader } from "spessasynth_core";
import { readFileSync, writeFileSync } from "fs";

const [input, output] = process.argv.slice(2);
const data = readFileSync(input);
const bank = SoundBankLoader.fromArrayBuffer(
    data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
const out = output.endsWith(".dls") ? await bank.writeDLS() : await bank.writeSF2();
writeFileSync(output, Buffer.from(out));
