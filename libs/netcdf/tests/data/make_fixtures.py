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


KIND = {'i1': 'Byte', 'S1': 'Char', 'i2': 'Short', 'i4': 'Int', 'f4': 'Float', 'f8': 'Double', 'u1': 'UByte',
        'u2': 'UShort', 'u4': 'UInt', 'i8': 'Int64', 'u8': 'UInt64'}


def kind_of(v):
    if v.dtype is str:
        return 'String'
    return KIND.get(np.dtype(v.dtype).str[1:], 'Other')


def describe_group(g, prefix, lines, selections, string_vars):
    for d in g.dimensions.values():
        lines.append('D %s%s %d %d' % (prefix, d.name, len(d), 1 if d.isunlimited() else 0))
    owner = prefix.rstrip('/') or '/'
    for name in g.ncattrs():
        lines.append(attr_line(owner, name, g.getncattr(name)))
    for v in g.variables.values():
        path = prefix + v.name
        dims = ' '.join('%s:%d:%d' % (d.name, len(d), 1 if d.isunlimited() else 0) for d in v.get_dims())
        lines.append(('W %s %s %d %s' % (path, kind_of(v), len(v.dimensions), dims)).rstrip())
        for an in v.ncattrs():
            lines.append(attr_line(path, an, v.getncattr(an)))
        if v.dtype == 'S1' or v.dtype is str or v.name in string_vars:
            data = v[...]
            if v.dtype is str:
                texts = [str(x) for x in np.asarray(data, dtype=object).reshape(-1).tolist()]
            else:
                texts = rows_of(data)
            lines.append(('T %s %d %s' % (path, len(texts), ' '.join(texthex(t) for t in texts))).rstrip())
            continue
        if not np.issubdtype(v.dtype, np.number):
            continue
        data = np.asarray(v[...])
        lines.append(('V %s %s ' % (path, shape_tok(data.shape)) +
                      ' '.join(hx(x) for x in data.reshape(-1).tolist())).rstrip())
        for sel in selections.get(path, []):
            part = np.asarray(v[...])[py_sel(sel, v.shape)]
            lines.append(('S %s %s %s ' % (path, sel_tok(sel), shape_tok(part.shape)) +
                          ' '.join(hx(x) for x in part.reshape(-1).tolist())).rstrip())
    for sub in g.groups.values():
        describe_group(sub, prefix + sub.name + '/', lines, selections, string_vars)


def describe(path, selections=None, string_vars=()):
    """Reads a file with netCDF4-python and writes path + '.expect'."""
    selections = selections or {}
    lines = []
    with netCDF4.Dataset(path) as ds:
        ds.set_auto_mask(False)
        ds.set_auto_scale(False)
        ds.set_auto_chartostring(False)
        lines.append('F ' + ds.data_model)
        describe_group(ds, '', lines, selections, string_vars)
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


# ---------------------------------------------------------------------------
# NetCDF-4 files

def nc4_full(name):
    """Groups, unlimited dimensions with and without data, chunked and
    compressed variables, every numeric type, char and string variables."""
    import h5py
    path = os.path.join(HERE, name)
    if os.path.exists(path):
        os.remove(path)
    ds = netCDF4.Dataset(path, 'w', format='NETCDF4')
    ds.createDimension('time', None)
    ds.createDimension('x', 3)
    ds.createDimension('y', 2)
    ds.createDimension('strlen', 5)
    ds.createDimension('empty_t', None)
    ds.title = 'netcdf4 fixture'
    ds.setncattr_string('many', ['alpha', 'beta'])
    ds.setncattr('ints', np.array([1, -2], 'i4'))
    ds.setncattr('u64', np.array([18446744073709551615], 'u8'))
    ds.setncattr('f', np.float32(0.5))
    rng = np.random.default_rng(11)
    sel = {}
    for dt in ['i1', 'u1', 'i2', 'u2', 'i4', 'u4', 'i8', 'u8', 'f4', 'f8']:
        v = ds.createVariable('v_' + dt, dt, ('y', 'x'))
        v.units = 'u_' + dt
        if dt[0] in 'iu':
            info = np.iinfo(dt)
            vals = rng.integers(info.min, info.max, size=(2, 3), dtype=dt, endpoint=True)
            vals.flat[0] = info.min
            vals.flat[1] = info.max
        else:
            vals = rng.standard_normal((2, 3)).astype(dt)
            vals.flat[0] = np.nan
        v[:] = vals
        sel['v_' + dt] = [(1, (0, MAX, 2)), ((0, MAX, 1), 2)]
    x = ds.createVariable('x', 'f8', ('x',))  # coordinate variable
    x[:] = [10.0, 20.0, 30.0]
    z = ds.createVariable('zipped', 'f4', ('time', 'y', 'x'), zlib=True, complevel=4, shuffle=True,
                          chunksizes=(2, 1, 2), fill_value=np.float32(-1e30))
    z[0:4] = rng.standard_normal((4, 2, 3)).astype('f4')
    sel['zipped'] = [((1, MAX, 2), (0, MAX, 1), (1, 3, 1)), (3, 1, 2), ((0, 9, 3), 0, (0, MAX, 1))]
    short = ds.createVariable('short_rec', 'i2', ('time',), fill_value=np.int16(-7))
    short[0:2] = [5, 6]  # records 2 and 3 stay at the fill value
    ds.createVariable('never', 'f8', ('empty_t', 'x'))
    contig = ds.createVariable('contig', 'i4', ('y', 'x'), contiguous=True)
    contig[:] = np.arange(6).reshape(2, 3)
    ds.createVariable('unwritten', 'f4', ('y', 'x'), fill_value=np.float32(2.5))
    scalar = ds.createVariable('scalar', 'i8', ())
    scalar.assignValue(9007199254740993)
    chars = ds.createVariable('Times', 'S1', ('time', 'strlen'))
    for r, t in enumerate(['2024a', 'b', '', 'cdefg']):
        chars[r] = netCDF4.stringtoarr(t, 5)
    strs = ds.createVariable('names', str, ('y',))
    strs[0] = 'first'
    strs[1] = 'sécond'
    g1 = ds.createGroup('g1')
    g1.createDimension('x', 5)  # shadows the root x
    g1.note = 'in g1'
    a = g1.createVariable('a', 'i4', ('time', 'x'))
    a[0:4] = np.arange(20).reshape(4, 5)
    g2 = g1.createGroup('g2')
    b = g2.createVariable('b', 'f8', ('y', 'x'))  # root y, g1 x
    b[:] = np.arange(10).reshape(2, 5) / 4
    sel['g1/g2/b'] = [(1, (1, 4, 2))]
    ds.close()
    describe(path, sel)


def nc4_classic_model(name):
    path = os.path.join(HERE, name)
    if os.path.exists(path):
        os.remove(path)
    ds = netCDF4.Dataset(path, 'w', format='NETCDF4_CLASSIC')
    ds.createDimension('t', None)
    ds.createDimension('n', 2)
    v = ds.createVariable('v', 'f4', ('t', 'n'))
    v[0:3] = np.arange(6, dtype='f4').reshape(3, 2)
    ds.close()
    describe(path)


def nc4_odd_attributes(name):
    """A NetCDF-4 file whose variable carries enum and compound attributes
    (added with h5py), which the strict metadata build refuses."""
    import h5py
    path = os.path.join(HERE, name)
    if os.path.exists(path):
        os.remove(path)
    ds = netCDF4.Dataset(path, 'w', format='NETCDF4')
    ds.createDimension('n', 2)
    v = ds.createVariable('v', 'i2', ('n',))
    v[:] = [1, 2]
    v.before = 'kept'
    ds.close()
    with h5py.File(path, 'r+') as f:
        f['v'].attrs.create('flag', np.array(1, 'i1'), dtype=h5py.enum_dtype({'off': 0, 'on': 1}, basetype='i1'))
        f['v'].attrs.create('pair', np.array((1.5, 7), dtype=[('a', '<f4'), ('b', '<u2')]))
        f['v'].attrs['after'] = np.int32(3)


def hdf5_plain(name, strict):
    """HDF5 files without NetCDF conventions."""
    import h5py
    path = os.path.join(HERE, name)
    with h5py.File(path, 'w') as f:
        if strict:
            f.attrs['_nc3_strict'] = np.int32(1)
        f['ints'] = np.arange(10, dtype='>i4').reshape(2, 5)
        f['floats'] = np.array([1.5, -2.25], '<f4')
        f['u8'] = np.array([255, 0], 'u1')
        if not strict:
            f.create_dataset('half', data=np.array([1, 2], 'f2'))
            f.create_dataset('ref', data=[f['ints'].ref], dtype=h5py.ref_dtype)
            vl = f.create_dataset('vlen', (2,), dtype=h5py.vlen_dtype(np.dtype('i4')))
            vl[0] = [1, 2]
            vl[1] = [3]
            f.create_dataset('enum', data=np.array([0, 1, 1], 'u1'),
                             dtype=h5py.enum_dtype({'a': 0, 'b': 1}, basetype='u1'))
            f.create_dataset('fixstr', data=np.array([b'ab', b'cd'], 'S2'))
            f.create_dataset('chars', data=np.array([[b'h', b'i'], [b'y', b'o']], 'S1'))
            f.create_dataset('vstr', data=['one', 'two'], dtype=h5py.string_dtype())
            g = f.create_group('sub')
            g['inner'] = np.array([[1, 2], [3, 4]], 'i2')
            g.attrs['_nc3_strict'] = 1  # only on a subgroup


def ncdump_counts(path):
    """The "(N currently)" counts that ncdump -h reports for unlimited dimensions."""
    out = subprocess.run(['ncdump', '-h', path], check=True, capture_output=True, text=True).stdout
    lines = []
    for line in out.splitlines():
        line = line.strip()
        if 'UNLIMITED' in line and 'currently' in line:
            name = line.split('=')[0].strip()
            n = int(line.split('(')[1].split()[0])
            lines.append('N %s %d' % (name, n))
    return lines


def wrf_like(fmt, name, compress=False):
    """A small WRF-like history file: Time unlimited, staggered dimensions,
    Times as a char matrix, 2-D to 4-D fields."""
    path = os.path.join(HERE, name)
    if os.path.exists(path):
        os.remove(path)
    ds = netCDF4.Dataset(path, 'w', format=fmt)
    nt, nz, ny, nx, ns = 3, 3, 4, 5, 2
    for dn, dl in [('Time', None), ('DateStrLen', 19), ('west_east', nx), ('south_north', ny),
                   ('bottom_top', nz), ('bottom_top_stag', nz + 1), ('west_east_stag', nx + 1),
                   ('soil_layers_stag', ns)]:
        ds.createDimension(dn, dl)
    ds.TITLE = ' OUTPUT FROM WRF V4.4 MODEL'
    ds.START_DATE = '2024-05-01_00:00:00'
    ds.DX = np.float32(3000.0)
    ds.MAP_PROJ = np.int32(1)
    ds.TRUELAT1 = np.float32(38.5)
    kw = dict(zlib=True, complevel=2) if compress else {}
    times = ds.createVariable('Times', 'S1', ('Time', 'DateStrLen'))
    for t in range(nt):
        times[t] = netCDF4.stringtoarr('2024-05-01_%02d:00:00' % t, 19)
    xtime = ds.createVariable('XTIME', 'f4', ('Time',))
    xtime.units = 'minutes since 2024-05-01 00:00:00'
    xtime[:] = np.arange(nt) * 60.0
    rng = np.random.default_rng(3)
    def field(vname, dims, dtype='f4', **extra):
        shape = [len(ds.dimensions[d]) if d != 'Time' else nt for d in dims]
        v = ds.createVariable(vname, dtype, dims, **kw, **extra)
        v.units = 'K'
        v.stagger = 'X' if 'west_east_stag' in dims else ('Z' if 'bottom_top_stag' in dims else '')
        if np.dtype(dtype).kind == 'f':
            v[...] = (rng.standard_normal(shape) * 10 + 280).astype(dtype)
        else:
            v[...] = rng.integers(1, 20, size=shape).astype(dtype)
        return v
    field('T2', ('Time', 'south_north', 'west_east'))
    field('HGT', ('Time', 'south_north', 'west_east'))
    field('LU_INDEX', ('Time', 'south_north', 'west_east'), 'i4')
    field('U', ('Time', 'bottom_top', 'south_north', 'west_east_stag'))
    field('PH', ('Time', 'bottom_top_stag', 'south_north', 'west_east'))
    field('ZS', ('Time', 'soil_layers_stag'))
    field('P_TOP', ('Time',), 'f8')
    field('PB3', ('bottom_top', 'south_north', 'west_east'))
    field('LANDMASK2', ('south_north', 'west_east'))
    ds.close()
    sel = {
        'T2': [(1, (0, MAX, 1), (0, MAX, 1)), (2, (0, MAX, 1), (0, MAX, 1)), ((0, MAX, 1), 2, (1, 5, 2))],
        'U': [(0, (0, MAX, 1), (0, MAX, 1), (0, MAX, 1)), (2, (0, MAX, 1), (0, MAX, 1), (0, MAX, 1)),
              ((0, MAX, 2), 1, (0, MAX, 3), (5, MAX, 1))],
        'PH': [(1, (0, MAX, 1), (0, MAX, 1), (0, MAX, 1))],
        'ZS': [(2, (0, MAX, 1))],
        'XTIME': [(1,)],
        'P_TOP': [(0,)],
        'LU_INDEX': [(1, (0, MAX, 1), (0, MAX, 1))],
    }
    describe(path, sel)
    with open(path + '.expect', 'a') as f:
        f.write('\n'.join(ncdump_counts(path)) + '\n')


def wrf_empty(fmt, name):
    """Time unlimited with no record written at all."""
    path = os.path.join(HERE, name)
    if os.path.exists(path):
        os.remove(path)
    ds = netCDF4.Dataset(path, 'w', format=fmt)
    ds.createDimension('Time', None)
    ds.createDimension('south_north', 2)
    ds.createDimension('west_east', 3)
    ds.createVariable('XTIME', 'f4', ('Time',))
    ds.createVariable('T2', 'f4', ('Time', 'south_north', 'west_east'))
    hgt = ds.createVariable('HGT2', 'f4', ('south_north', 'west_east'))
    hgt[:] = np.arange(6).reshape(2, 3)
    ds.close()


def hdf5_extra(name):
    """A NetCDF-4 file with datasets added by h5py that are no NetCDF
    variables: singleton, unlimited and fixed leading axes, float32 and
    int16 data."""
    import h5py
    path = os.path.join(HERE, name)
    if os.path.exists(path):
        os.remove(path)
    ds = netCDF4.Dataset(path, 'w', format='NETCDF4')
    ds.createDimension('Time', None)
    ds.createDimension('y', 4)
    ds.createDimension('x', 5)
    t2 = ds.createVariable('T2', 'f4', ('Time', 'y', 'x'))
    t2[0:2] = np.arange(40, dtype='f4').reshape(2, 4, 5)
    ds.close()
    with h5py.File(path, 'r+') as f:
        x1 = f.create_dataset('X1', data=(np.arange(20, dtype='f4') * 0.5).reshape(1, 4, 5))
        x1.attrs['description'] = 'singleton plane'
        x1.attrs['scale'] = np.float32(2.0)
        f.create_dataset('X3', data=np.arange(60, dtype='<i2').reshape(3, 4, 5), maxshape=(None, 4, 5), chunks=(1, 4, 5))
        f.create_dataset('X3fixed', data=np.arange(60, dtype='>i2').reshape(3, 4, 5))
        f.create_dataset('X3both', data=np.arange(60, dtype='u1').reshape(3, 4, 5), maxshape=(None, None, 5),
                         chunks=(1, 4, 5))
        f.create_dataset('flat', data=np.arange(24, dtype='i8').reshape(24, 1)[:, 0].reshape(4, 6))


def big_root(name):
    import h5py
    path = os.path.join(HERE, name)
    with h5py.File(path, 'w') as f:
        f.create_dataset('small', data=np.zeros((2, 2), 'f4'))
        f.create_dataset('X', shape=(20000, 10000), dtype='f4', chunks=(1000, 1000))


def group_cycle(name):
    """A group that links back to the root group."""
    import h5py
    path = os.path.join(HERE, name)
    with h5py.File(path, 'w') as f:
        f.create_group('a')['back'] = f['/']
        f['a'].create_dataset('d', data=np.arange(3, dtype='i4'))


def nc4_coordinates(name):
    """Coordinate variables: an unlimited 1-D time axis with units, a 1-D
    lon, and a 2-D lat named like its first dimension."""
    path = os.path.join(HERE, name)
    if os.path.exists(path):
        os.remove(path)
    ds = netCDF4.Dataset(path, 'w', format='NETCDF4')
    ds.createDimension('time', None)
    ds.createDimension('lat', 2)
    ds.createDimension('lon', 3)
    t = ds.createVariable('time', 'f8', ('time',))
    t.units = 'hours since 2024-05-01 00:00:00'
    t.calendar = 'standard'
    t[0:3] = [0.0, 6.0, 12.0]
    lon = ds.createVariable('lon', 'f4', ('lon',))
    lon.units = 'degrees_east'
    lon[:] = [-100.0, -99.5, -99.0]
    lat = ds.createVariable('lat', 'f4', ('lat', 'lon'))
    lat.units = 'degrees_north'
    lat[:] = np.arange(6, dtype='f4').reshape(2, 3) + 40
    d = ds.createVariable('data', 'i2', ('time', 'lat', 'lon'))
    d[0:3] = np.arange(18).reshape(3, 2, 3)
    ds.close()
    describe(path, {'data': [(1, (0, MAX, 1), (0, MAX, 1))]})


def non_coord_scale(name):
    """The layout older netCDF-C versions write for a 2-D variable named
    like a dimension: the dimension lives in "_nc4_non_coord_lat"."""
    import h5py
    path = os.path.join(HERE, name)
    phrase = 'This is a netCDF dimension but not a netCDF variable.         2'
    with h5py.File(path, 'w') as f:
        s1 = f.create_dataset('_nc4_non_coord_lat', shape=(2,), dtype='f4')
        s1.make_scale(phrase)
        s2 = f.create_dataset('lon', data=np.array([1, 2, 3], 'f4'))
        s2.make_scale('lon')
        lat = f.create_dataset('lat', data=np.arange(6, dtype='f4').reshape(2, 3))
        lat.dims[0].attach_scale(s1)
        lat.dims[1].attach_scale(s2)


def user_block(name, size):
    """A NetCDF-4 style HDF5 file behind a user block of `size` bytes."""
    import h5py
    path = os.path.join(HERE, name)
    with h5py.File(path, 'w', userblock_size=size) as f:
        x = f.create_dataset('x', data=np.array([10, 20, 30], 'f8'))
        x.make_scale('x')
        v = f.create_dataset('v', data=np.array([1.5, 2.5, 3.5], 'f4'))
        v.dims[0].attach_scale(x)
    with open(path, 'r+b') as out:
        out.write(b'user block text, not a signature')


def geo_em_like(name):
    """A NetCDF-4 file laid out as WPS geogrid writes geo_em files: about fifty
    global attributes (dense attribute storage) of which one, a long history
    text, is larger than the HDF5 attribute heap's managed-object limit of
    4096 bytes and is therefore stored as a huge heap object."""
    path = os.path.join(HERE, name)
    if os.path.exists(path):
        os.remove(path)
    ds = netCDF4.Dataset(path, 'w', format='NETCDF4')
    ds.createDimension('Time', None)
    ds.createDimension('DateStrLen', 19)
    ds.createDimension('west_east', 4)
    ds.createDimension('south_north', 3)
    times = ds.createVariable('Times', 'S1', ('Time', 'DateStrLen'))
    times[0, :] = netCDF4.stringtochar(np.array(['0000-00-00_00:00:00'], 'S19'))
    hgt = ds.createVariable('HGT_M', 'f4', ('Time', 'south_north', 'west_east'))
    hgt.FieldType = np.int32(104)
    hgt.MemoryOrder = 'XY '
    hgt.units = 'meters MSL'
    hgt.description = 'GMTED2010 30-arc-second topography height'
    hgt[0] = np.arange(12, dtype='f4').reshape(3, 4) * 10.5
    ds.TITLE = 'OUTPUT FROM GEOGRID V4.4'
    ds.SIMULATION_START_DATE = '0000-00-00_00:00:00'
    for k, v in (('WEST-EAST_GRID_DIMENSION', 5), ('SOUTH-NORTH_GRID_DIMENSION', 4),
                 ('BOTTOM-TOP_GRID_DIMENSION', 0), ('WEST-EAST_PATCH_START_UNSTAG', 1),
                 ('WEST-EAST_PATCH_END_UNSTAG', 4), ('SOUTH-NORTH_PATCH_START_UNSTAG', 1),
                 ('SOUTH-NORTH_PATCH_END_UNSTAG', 3), ('MAP_PROJ', 3), ('NUM_LAND_CAT', 21),
                 ('ISWATER', 17), ('ISLAKE', 21), ('ISICE', 15), ('ISURBAN', 13), ('ISOILWATER', 14),
                 ('grid_id', 1), ('parent_id', 1), ('i_parent_start', 1), ('j_parent_start', 1),
                 ('i_parent_end', 5), ('j_parent_end', 4), ('parent_grid_ratio', 1), ('sr_x', 1),
                 ('sr_y', 1), ('FLAG_MF_XY', 1), ('FLAG_LAI12M', 1), ('FLAG_LAKE_DEPTH', 1)):
        ds.setncattr(k, np.int32(v))
    ds.GRIDTYPE = 'C'
    for k, v in (('DX', 12000.0), ('DY', 12000.0), ('CEN_LAT', 25.0), ('CEN_LON', -89.0),
                 ('TRUELAT1', 0.0), ('TRUELAT2', 0.0), ('MOAD_CEN_LAT', 25.0), ('STAND_LON', -89.0),
                 ('POLE_LAT', 90.0), ('POLE_LON', 0.0)):
        ds.setncattr(k, np.float32(v))
    ds.corner_lats = np.linspace(24.8, 25.2, 16, dtype='f4')
    ds.corner_lons = np.linspace(-89.3, -88.7, 16, dtype='f4')
    ds.MMINLU = 'MODIFIED_IGBP_MODIS_NOAH'
    ds.history = ''.join('geogrid.exe step %04d: interpolated static fields\n' % i for i in range(140))
    ds.close()
    describe(path)


def main():
    classic_types('NETCDF3_CLASSIC', 'types_cdf1.nc')
    classic_types('NETCDF3_64BIT_OFFSET', 'types_cdf2.nc')
    classic_types('NETCDF3_64BIT_DATA', 'types_cdf5.nc')
    single_record('NETCDF3_CLASSIC', 'onerec_short.nc', 'i2', [('n', 3)])
    single_record('NETCDF3_64BIT_DATA', 'onerec_byte.nc', 'i1', [])
    ncgen('classic', 'gen_cdf1.nc', PLAIN)
    ncgen('64-bit offset', 'gen_cdf2.nc', PLAIN)
    ncgen('cdf5', 'gen_cdf5.nc', CDF5_EXTRA)
    nc4_full('nc4_full.nc')
    nc4_classic_model('nc4_classic.nc')
    nc4_odd_attributes('nc4_odd_attrs.nc')
    hdf5_plain('plain.h5', False)
    hdf5_plain('strict.h5', True)
    wrf_like('NETCDF3_64BIT_OFFSET', 'wrf_cdf2.nc')
    wrf_like('NETCDF4', 'wrf_nc4.nc', compress=True)
    wrf_empty('NETCDF4', 'wrf_empty_nc4.nc')
    wrf_empty('NETCDF3_64BIT_OFFSET', 'wrf_empty_cdf2.nc')
    hdf5_extra('hdf5_extra.nc')
    big_root('big_root.h5')
    group_cycle('cycle.h5')
    nc4_coordinates('nc4_coords.nc')
    non_coord_scale('non_coord.h5')
    user_block('user_block.h5', 1024)
    geo_em_like('geo_em_nc4.nc')


if __name__ == '__main__':
    main()
