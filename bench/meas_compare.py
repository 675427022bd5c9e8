#!/usr/bin/python3
"""Side-by-side figures of the measurement DSP against scipy and sox, in one run.

Usage: bench/meas_compare.py [build folder]   (default: build)

Runs the Google Benchmark executables bench_dsptoolbox_meas_{fftfilt,rec2imp,resampler}
of the build folder, times scipy.signal.oaconvolve / fftconvolve on the same sizes and
"sox rate -v" on the same 10 s signal, and prints times (wall and CPU) and ratios.
CPU times are the steadier figure on a loaded machine.
"""
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import signal


def run_benchmark(build, name, repetitions=5):
    exe = os.path.join(build, 'bench', 'bench_' + name)
    out = subprocess.run([exe, '--benchmark_format=json', '--benchmark_repetitions=%d' % repetitions,
                          '--benchmark_report_aggregates_only=true'],
                         check=True, capture_output=True, text=True).stdout
    results = {}
    for b in json.loads(out)['benchmarks']:
        if b.get('aggregate_name') != 'median':
            continue
        scale = {'ms': 1e-3, 'us': 1e-6, 'ns': 1e-9, 's': 1.0}[b['time_unit']]
        entry = {'wall': b['real_time'] * scale, 'cpu': b['cpu_time'] * scale}
        entry.update({k: v for k, v in b.items() if k in ('snr_db', 'block', 'fft_length')})
        results[b['run_name']] = entry
    return results


def time_python(fn, repetitions=5):
    walls, cpus = [], []
    for _ in range(repetitions):
        w, c = time.perf_counter(), time.process_time()
        fn()
        walls.append(time.perf_counter() - w)
        cpus.append(time.process_time() - c)
    return {'wall': float(np.median(walls)), 'cpu': float(np.median(cpus))}


def time_process(argv, repetitions=5):
    walls, cpus = [], []
    for _ in range(repetitions):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        w = time.perf_counter()
        subprocess.run(argv, check=True, capture_output=True)
        walls.append(time.perf_counter() - w)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    return {'wall': float(np.median(walls)), 'cpu': float(np.median(cpus))}


def ms(t):
    return '%8.2f ms' % (t * 1e3)


def compare_fftfilt(build):
    print('fftFilt (full convolution into a new block) against scipy, float32:')
    ours = run_benchmark(build, 'dsptoolbox_meas_fftfilt')
    rng = np.random.default_rng(1)
    for n, taps in ((2100000, 8880), (240000, 24000)):
        x = rng.normal(0, 0.1, n).astype(np.float32)
        h = rng.normal(0, 0.1, taps).astype(np.float32)
        mine = ours['BM_FftFilt/%d/%d' % (n, taps)]
        oa = time_python(lambda: signal.oaconvolve(x, h))
        fc = time_python(lambda: signal.fftconvolve(x, h))
        print('  %7d x %5d taps (block %d): ours %s cpu %s | oaconvolve %s cpu %s | fftconvolve %s cpu %s'
              % (n, taps, mine.get('block', 0), ms(mine['wall']), ms(mine['cpu']), ms(oa['wall']), ms(oa['cpu']),
                 ms(fc['wall']), ms(fc['cpu'])))
        print('      speed-up (cpu): %.2fx over oaconvolve, %.2fx over fftconvolve'
              % (oa['cpu'] / mine['cpu'], fc['cpu'] / mine['cpu']))


def compare_rec2imp(build):
    print('rec2Imp of one 5 s, 48 kHz channel against its bare transforms:')
    r = run_benchmark(build, 'dsptoolbox_meas_rec2imp')
    full, bare = r['BM_Rec2Imp'], r['BM_Rec2ImpBareTransforms']
    print('  rec2Imp %s cpu %s | transforms %s cpu %s | ratio wall %.2f, cpu %.2f (FFT length %d)'
          % (ms(full['wall']), ms(full['cpu']), ms(bare['wall']), ms(bare['cpu']), full['wall'] / bare['wall'],
             full['cpu'] / bare['cpu'], full.get('fft_length', 0)))


def snr_db(got, want, edge):
    g, w = got[edge:len(want) - edge].astype(np.float64), want[edge:len(want) - edge]
    return 10 * np.log10(np.sum(w ** 2) / np.sum((g - w) ** 2))


def compare_converter(build):
    results = run_benchmark(build, 'dsptoolbox_meas_resampler')
    for rate in (44100, 96000):
        print('Converter %g -> 48 kHz, 10 s of a 1 kHz sine, against sox rate -v:' % (rate / 1000))
        ours = results['BM_Resampl/%d' % rate]
        with tempfile.TemporaryDirectory() as d:
            src, dst, tiny, tiny_out = (os.path.join(d, f) for f in ('in.raw', 'out.raw', 'tiny.raw', 'tiny-out.raw'))
            x = (0.5 * np.sin(2 * np.pi * 1000 * np.arange(10 * rate) / rate)).astype(np.float32)
            x.tofile(src)
            x[:rate // 100].tofile(tiny)
            argv = ['sox', '-t', 'f32', '-r', str(rate), '-c', '1', src, '-t', 'f32', '-r', '48000', dst, 'rate', '-v']
            full = time_process(argv)
            startup = time_process(argv[:7] + [tiny] + argv[8:12] + [tiny_out] + argv[13:])
            y = np.fromfile(dst, dtype='<f4')
            want = 0.5 * np.sin(2 * np.pi * 1000 * np.arange(len(y)) / 48000)
            sox_snr = snr_db(y, want, 4800)
        sox = {k: max(full[k] - startup[k], 1e-9) for k in ('wall', 'cpu')}
        print('  ours %s cpu %s, SNR %.1f dB | sox %s cpu %s (start-up removed), SNR %.1f dB'
              % (ms(ours['wall']), ms(ours['cpu']), ours.get('snr_db', float('nan')), ms(sox['wall']),
                 ms(sox['cpu']), sox_snr))
        print('  throughput ratio ours/sox: wall %.2f, cpu %.2f'
              % (sox['wall'] / ours['wall'], sox['cpu'] / ours['cpu']))


if __name__ == '__main__':
    build_dir = sys.argv[1] if len(sys.argv) > 1 else 'build'
    compare_fftfilt(build_dir)
    compare_rec2imp(build_dir)
    compare_converter(build_dir)
