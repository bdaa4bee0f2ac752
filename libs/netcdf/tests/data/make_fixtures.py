#!/usr/bin/python3
"""Builds the NetCDF test fixtures with the reference library (netCDF4-python)
and ncgen, and writes what the reference library reads back from each file
into a sibling .expect file that the C++ tests compare against.

Run from this directory: /usr/bin/python3 make_fixtures.py

.expect lines (tokens separated by single spaces):
  F <format>
  D <name> <length> <unlimited 0|1>                       root dimensions
  V <name> <shape a,b|-> <f64 hex bits>...                 whole numeric read
  S <name> <selection> <shape|-> <f64 hex bits>...         hyperslab read
  T <name> <count> <utf-8 hex|->...                        char/string read
  A <var|/> <name> <tag> <values>...                       attributes
Selections: comma-separated axes, "iN" an index, "sA:B:C" a slice (B may be
"max" for the end of the axis). Float values are the hex bits of their
IEEE form, integers decimal, texts utf-8 hex ("-" when empty).
"""
import os
import struct
import subprocess

import numpy as np
import netCDF4

HERE = os.path.dirname(os.path.abspath(__file__))
MAX = 18446744073709551615

TAG = {  # numpy kind of an attribute value -> NcAttributeValue tag
    'i1': 0, 'S1': 1, 'i2': 2, 'i4': 3, 'f4': 4, 'f8': 5, 'u1': 6, 'u2': 7, 'u4': 8, 'i8': 9, 'u8': 10,
}


def hx(v):
    return struct.pack('>d', float(v)).hex()


def hx32(v):
    return struct.pack('>f', float(v)).hex()


def texthex(s):
    b = s.encode('utf-8') if isinstance(s, str) else bytes(s)
    return b.hex() if b else '-'


def shape_tok(shape):
    return ','.join(str(int(d)) for d in shape) if len(shape) else '-'


def sel_tok(sel):
    out = []
    for s in sel:
        if isinstance(s, int):
            out.append('i%d' % s)
        else:
            a, b, c = s
            out.append('s%d:%s:%d' % (a, 'max' if b == MAX else b, c))
    return ','.join(out) if out else '-'


def py_sel(sel, shape):
    out = []
    for s, n in zip(sel, shape):
        if isinstance(s, int):
            out.append(s)
        else:
            a, b, c = s
            out.append(slice(a, min(b, n), c))
    return tuple(out)


def rows_of(chars):
    """One text per row of the last axis, trailing NULs removed."""
    a = np.asarray(chars)
    if a.ndim == 0:
        a = a.reshape(1)
    raw = a.tobytes() if a.dtype.kind == 'S' else a.astype('S1').tobytes()
    if a.ndim <= 1:
        return [raw.decode('utf-8', 'replace').rstrip('\x00')]
    width = a.shape[-1]
    n = int(np.prod(a.shape[:-1]))
    return [raw[k * width:(k + 1) * width].decode('utf-8', 'replace').rstrip('\x00') for k in range(n)]


def attr_line(owner, name, value):
    if isinstance(value, str):
        return 'A %s %s 1 %s' % (owner, name, texthex(value.rstrip('\x00')))
    a = np.atleast_1d(np.asarray(value))
    if a.dtype.kind in 'US':
        if a.dtype.kind == 'S':
            return 'A %s %s 1 %s' % (owner, name, texthex(b''.join(a.tolist()).rstrip(b'\0')))
        return 'A %s %s 11 %s' % (owner, name, ' '.join(texthex(x) for x in a.tolist()))
    key = a.dtype.kind + str(a.dtype.itemsize)
    tag = TAG[key]
    if a.dtype.kind == 'f':
        vals = [hx32(x) if a.dtype.itemsize == 4 else hx(x) for x in a.tolist()]
    else:
        vals = [str(int(x)) for x in a.tolist()]
    return ' '.join(['A', owner, name, str(tag)] + vals)


def describe(path, selections=None, string_vars=()):
    """Reads a file with netCDF4-python and writes path + '.expect'."""
    selections = selections or {}
    lines = []
    with netCDF4.Dataset(path) as ds:
        ds.set_auto_mask(False)
        ds.set_auto_scale(False)
        ds.set_auto_chartostring(False)
        lines.append('F ' + ds.data_model)
        for d in ds.dimensions.values():
            lines.append('D %s %d %d' % (d.name, len(d), 1 if d.isunlimited() else 0))
        for name in ds.ncattrs():
            lines.append(attr_line('/', name, ds.getncattr(name)))
        for v in ds.variables.values():
            for an in v.ncattrs():
                lines.append(attr_line(v.name, an, v.getncattr(an)))
            if v.dtype == 'S1' or v.dtype is str or v.name in string_vars:
                data = v[...]
                if v.dtype is str:
                    texts = [str(x) for x in np.asarray(data).reshape(-1).tolist()]
                else:
                    texts = rows_of(data)
                lines.append(('T %s %d %s' % (v.name, len(texts), ' '.join(texthex(t) for t in texts))).rstrip())
                continue
            if not np.issubdtype(v.dtype, np.number):
                continue
            data = np.asarray(v[...])
            lines.append(('V %s %s ' % (v.name, shape_tok(data.shape)) +
                          ' '.join(hx(x) for x in data.reshape(-1).tolist())).rstrip())
            for sel in selections.get(v.name, []):
                part = np.asarray(v[...])[py_sel(sel, v.shape)]
                lines.append(('S %s %s %s ' % (v.name, sel_tok(sel), shape_tok(part.shape)) +
                              ' '.join(hx(x) for x in part.reshape(-1).tolist())).rstrip())
    with open(path + '.expect', 'w') as f:
        f.write('\n'.join(lines) + '\n')


# ---------------------------------------------------------------------------
# Classic files

def classic_types(fmt, name):
    path = os.path.join(HERE, name)
    if os.path.exists(path):
        os.remove(path)
    cdf5 = fmt == 'NETCDF3_64BIT_DATA'
    ds = netCDF4.Dataset(path, 'w', format=fmt)
    ds.createDimension('time', None)
    ds.createDimension('y', 3)
    ds.createDimension('x', 4)
    ds.createDimension('strlen', 6)
    ds.title = 'classic fixture'
    ds.setncattr('b_att', np.array([-128, 0, 127], 'i1'))
    ds.setncattr('s_att', np.array([-32768, 7, 32767], 'i2'))
    ds.setncattr('i_att', np.array([-2147483648, 2147483647], 'i4'))
    ds.setncattr('f_att', np.array([1.5, -0.0, np.inf], 'f4'))
    ds.setncattr('d_att', np.array([np.pi, 1e300], 'f8'))
    if cdf5:
        ds.setncattr('ub_att', np.array([0, 255], 'u1'))
        ds.setncattr('us_att', np.array([65535], 'u2'))
        ds.setncattr('ui_att', np.array([4294967295, 1], 'u4'))
        ds.setncattr('i64_att', np.array([-9223372036854775808, 9007199254740993], 'i8'))
        ds.setncattr('u64_att', np.array([18446744073709551615], 'u8'))
    types = [('i1', 'b'), ('i2', 's'), ('i4', 'i'), ('f4', 'f'), ('f8', 'd')]
    if cdf5:
        types += [('u1', 'ub'), ('u2', 'us'), ('u4', 'ui'), ('i8', 'i64'), ('u8', 'u64')]
    rng = np.random.default_rng(7)
    sel = {}
    for dt, short in types:
        info = np.iinfo(dt) if dt[0] in 'iu' else None
        fixed = ds.createVariable('fix_' + short, dt, ('y', 'x'))
        rec = ds.createVariable('rec_' + short, dt, ('time', 'y', 'x'))
        rec.units = 'unit_' + short
        if info is not None:
            vals = rng.integers(info.min, info.max, size=(3, 4), dtype=dt, endpoint=True)
            vals.flat[0] = info.min
            vals.flat[1] = info.max
            fixed[:] = vals
            rec[0:3] = rng.integers(info.min, info.max, size=(3, 3, 4), dtype=dt, endpoint=True)
        else:
            vals = rng.standard_normal((3, 4)).astype(dt) * 1000
            vals.flat[0] = np.nan
            vals.flat[1] = -np.inf
            vals.flat[2] = np.finfo(dt).tiny / 4  # subnormal
            fixed[:] = vals
            rec[0:3] = rng.standard_normal((3, 3, 4)).astype(dt)
        sel['fix_' + short] = [(1, (0, MAX, 2)), ((0, 10, 2), 3), (2, 1), ((1, 3, 1), (1, 3, 1))]
        sel['rec_' + short] = [(1, (0, MAX, 1), (0, MAX, 1)), ((0, MAX, 2), 1, (0, 3, 2)),
                               ((1, 4, 2), (0, MAX, 1), (0, MAX, 1)), (2, 2, 3), ((3, MAX, 1), (0, MAX, 1), 0)]
    # record variables with fill values: only record 0 is written
    part = ds.createVariable('rec_fill', 'f4', ('time', 'x'), fill_value=np.float32(-999.5))
    part[0] = np.arange(4, dtype='f4')
    dflt = ds.createVariable('rec_default_fill', 'i2', ('time',))
    dflt[0] = 5
    ds.createVariable('fix_unwritten', 'f8', ('x',))
    sc = ds.createVariable('scalar_d', 'f8', ())
    sc.assignValue(2.25)
    sel['scalar_d'] = [()]
    chars = ds.createVariable('Times', 'S1', ('time', 'strlen'))
    chars[0] = netCDF4.stringtoarr('ab', 6)
    chars[1] = netCDF4.stringtoarr('cdefgh', 6)
    chars[2] = netCDF4.stringtoarr('ij  ', 6)
    label = ds.createVariable('label', 'S1', ('strlen',))
    label[:] = netCDF4.stringtoarr('xyz', 6)
    ds.close()
    describe(path, sel)


def single_record(fmt, name, dtype, extra_dims):
    """A file whose only record variable is of a short type (no padding)."""
    path = os.path.join(HERE, name)
    if os.path.exists(path):
        os.remove(path)
    ds = netCDF4.Dataset(path, 'w', format=fmt)
    ds.createDimension('time', None)
    dims = ('time',)
    for dn, dl in extra_dims:
        ds.createDimension(dn, dl)
        dims += (dn,)
    ds.createVariable('fixed', 'i4', ()).assignValue(77)
    v = ds.createVariable('only', dtype, dims)
    n = int(np.prod([d for _, d in extra_dims])) if extra_dims else 1
    for r in range(5):
        v[r] = (np.arange(n) + 10 * r).astype(dtype).reshape([d for _, d in extra_dims]) if extra_dims else r - 2
    ds.close()
    sel = {'only': [((1, MAX, 2),) + tuple((0, MAX, 1) for _ in extra_dims)]}
    describe(path, sel)


CDL = """netcdf gen {
dimensions:
  time = UNLIMITED ;
  lat = 2 ;
  lon = 3 ;
  len = 4 ;
variables:
  short rs(time, lat, lon) ;
    rs:scale_factor = 0.5f ;
    rs:_FillValue = -1s ;
  double rd(time) ;
  byte fb(lat, lon) ;
  float ff(lat, lon) ;
    ff:valid_range = -10.f, 10.f ;
  char name(lat, len) ;
  int scalar ;
  %(extra_vars)s
// global attributes:
  :history = "made by ncgen" ;
  :ints = 1, -2, 3 ;
  :bytes = 1b, -2b, 3b ;
  :shorts = 1s, -2s, 3s ;
  :doubles = 1.5, -2.5 ;
  %(extra_atts)s
data:
  rs = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18 ;
  rd = 0.5, 1.5, 2.5 ;
  fb = -1, 0, 1, 2, 3, -128 ;
  ff = 0.25, -0.5, 1e-30, 3e30, 4, 5 ;
  name = "abcd", "ef" ;
  scalar = 42 ;
  %(extra_data)s
}
"""

CDF5_EXTRA = dict(
    extra_vars='int64 big(lon) ;\n  uint64 ubig(lon) ;\n  ushort us(time) ;\n  ubyte ub(lat) ;\n  uint ui(lon) ;',
    extra_atts=':i64 = 9223372036854775807LL, -1LL ;\n  :u64 = 18446744073709551615ULL, 3ULL ;\n'
               '  :ub = 255UB ;\n  :us = 65535US ;\n  :ui = 4294967295U ;',
    extra_data='big = 9007199254740993, -9223372036854775807, 1 ;\n'
               '  ubig = 18446744073709551615, 9007199254740993, 0 ;\n'
               '  us = 1, 65535, 3 ;\n  ub = 0, 255 ;\n  ui = 4294967295, 0, 7 ;')
PLAIN = dict(extra_vars='', extra_atts='', extra_data='')


def ncgen(kind, name, extra):
    path = os.path.join(HERE, name)
    cdl = os.path.join(HERE, name + '.cdl')
    with open(cdl, 'w') as f:
        f.write(CDL % extra)
    subprocess.run(['ncgen', '-k', kind, '-o', path, cdl], check=True)
    os.remove(cdl)
    describe(path, {'rs': [((0, MAX, 2), 1, (0, MAX, 2))], 'ff': [(1, (1, MAX, 1))]})


def main():
    classic_types('NETCDF3_CLASSIC', 'types_cdf1.nc')
    classic_types('NETCDF3_64BIT_OFFSET', 'types_cdf2.nc')
    classic_types('NETCDF3_64BIT_DATA', 'types_cdf5.nc')
    single_record('NETCDF3_CLASSIC', 'onerec_short.nc', 'i2', [('n', 3)])
    single_record('NETCDF3_64BIT_DATA', 'onerec_byte.nc', 'i1', [])
    ncgen('classic', 'gen_cdf1.nc', PLAIN)
    ncgen('64-bit offset', 'gen_cdf2.nc', PLAIN)
    ncgen('cdf5', 'gen_cdf5.nc', CDF5_EXTRA)


if __name__ == '__main__':
    main()
