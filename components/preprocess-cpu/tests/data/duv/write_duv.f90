! Writes DUV intermediate files (format version 5) the way the WPS
! intermediate writer does: five sequential unformatted records per field,
! big-endian when built with -fconvert=big-endian. Malformed files that a
! sequential writer cannot produce are written with stream access, record
! markers spelled out by hand.
module duv_writer
  implicit none
contains
  subroutine write_field(unit, field, xlvl, nx, ny, iproj, startlat, startlon, d3, d4, slab)
    integer, intent(in) :: unit, nx, ny, iproj
    character(len=*), intent(in) :: field
    real, intent(in) :: xlvl, startlat, startlon, d3, d4
    real, intent(in) :: slab(nx, ny)
    character(len=24) :: hdate
    character(len=32) :: map_source
    character(len=9) :: fname
    character(len=25) :: units
    character(len=46) :: desc
    character(len=8) :: startloc
    real :: xfcst, earth_radius
    logical :: is_wind_earth_rel
    hdate = '2026-12-17_00:00:00:0000'
    map_source = 'Tessor fixture writer'
    fname = field
    units = 'K'
    desc = 'fixture field'
    xfcst = 0.0
    startloc = 'SWCORNER'
    earth_radius = 6367.47
    is_wind_earth_rel = .false.
    write (unit) 5
    write (unit) hdate, xfcst, map_source, fname, units, desc, xlvl, nx, ny, iproj
    write (unit) startloc, startlat, startlon, d3, d4, earth_radius
    write (unit) is_wind_earth_rel
    write (unit) slab
  end subroutine write_field

  subroutine good_fields(unit)
    integer, intent(in) :: unit
    real :: a(3, 2), b(2, 2), c(1, 4)
    integer :: i, j
    do j = 1, 2
      do i = 1, 3
        a(i, j) = 100.0 * real(j) + real(i) + 0.25
      end do
    end do
    b = reshape([-1.5, 2.5, 1.0e-3, 3.0e30], [2, 2])
    c = reshape([0.0, -0.0, 7.0, 8.0], [1, 4])
    call write_field(unit, 'TT', 85000.0, 3, 2, 0, -90.0, 0.0, 0.5, 0.75, a)
    call write_field(unit, '  T2', 200100.0, 2, 2, -1, 10.5, -20.25, 3000.0, 4000.0, b)
    call write_field(unit, 'ABCDEFGHI', 1.0, 1, 4, 3, 45.0, 120.0, 0.25, -0.125, c)
  end subroutine good_fields
end module duv_writer

program write_duv
  use duv_writer
  implicit none
  integer :: u
  real :: one(2, 2)
  character(len=24) :: hdate
  character(len=32) :: map_source
  character(len=25) :: units
  character(len=46) :: desc
  character(len=9) :: fname
  one = reshape([1.0, 2.0, 3.0, 4.0], [2, 2])
  hdate = '2026-12-17_00:00:00:0000'
  map_source = 'Tessor fixture writer'
  units = 'K'
  desc = 'fixture field'

  ! Three well-formed fields.
  open (newunit=u, file='good.duv', form='unformatted', access='sequential', status='replace')
  call good_fields(u)
  close (u)

  ! An empty file.
  open (newunit=u, file='empty.duv', form='unformatted', access='sequential', status='replace')
  close (u)

  ! Good fields followed by two stray bytes.
  open (newunit=u, file='tail_bytes.duv', form='unformatted', access='sequential', status='replace')
  call good_fields(u)
  close (u)
  open (newunit=u, file='tail_bytes.duv', form='unformatted', access='stream', status='old', position='append')
  write (u) char(0), char(0)
  close (u)

  ! Version 4 in the first record.
  open (newunit=u, file='version4.duv', form='unformatted', access='sequential', status='replace')
  write (u) 4
  close (u)

  ! A first record of 8 bytes.
  open (newunit=u, file='version_record_8.duv', form='unformatted', access='sequential', status='replace')
  write (u) 5, 5
  close (u)

  ! nx = 0 and a negative ny.
  open (newunit=u, file='nx_zero.duv', form='unformatted', access='sequential', status='replace')
  write (u) 5
  fname = 'TT'
  write (u) hdate, 0.0, map_source, fname, units, desc, 1.0, 0, 2, 0
  close (u)
  open (newunit=u, file='ny_negative.duv', form='unformatted', access='sequential', status='replace')
  write (u) 5
  write (u) hdate, 0.0, map_source, fname, units, desc, 1.0, 2, -3, 0
  close (u)

  ! A projection record of 20 bytes.
  open (newunit=u, file='projection_20.duv', form='unformatted', access='sequential', status='replace')
  write (u) 5
  write (u) hdate, 0.0, map_source, fname, units, desc, 1.0, 2, 2, 0
  write (u) 'SWCORNER', 1.0, 2.0, 3.0
  write (u) .false.
  write (u) one
  close (u)

  ! A data record one value short.
  open (newunit=u, file='data_short.duv', form='unformatted', access='sequential', status='replace')
  write (u) 5
  write (u) hdate, 0.0, map_source, fname, units, desc, 1.0, 2, 2, 0
  write (u) 'SWCORNER', 1.0, 2.0, 3.0, 4.0, 6367.47
  write (u) .false.
  write (u) 1.0, 2.0, 3.0
  close (u)

  ! A field name holding the byte 0xC3.
  open (newunit=u, file='name_not_ascii.duv', form='unformatted', access='sequential', status='replace')
  write (u) 5
  fname = 'T' // char(195) // 'X'
  write (u) hdate, 0.0, map_source, fname, units, desc, 1.0, 2, 2, 0
  close (u)

  ! Hand-framed records: a trailer that disagrees with its marker, and a
  ! negative marker.
  open (newunit=u, file='trailer_mismatch.duv', form='unformatted', access='stream', status='replace')
  write (u) 4, 5, 8
  close (u)
  open (newunit=u, file='negative_marker.duv', form='unformatted', access='stream', status='replace')
  write (u) -4, 5, -4
  close (u)

  ! A header record whose marker claims 2147483647 bytes in a short file.
  open (newunit=u, file='oversized_header.duv', form='unformatted', access='stream', status='replace')
  write (u) 4, 5, 4
  write (u) 2147483647
  write (u) hdate, 0.0, map_source
  close (u)

  ! A data record whose marker claims 2147483644 bytes (matching an nx*ny of
  ! 536870911) in a short file: the inventory moves past it and fails on the
  ! missing trailer.
  open (newunit=u, file='oversized_data.duv', form='unformatted', access='stream', status='replace')
  write (u) 4, 5, 4
  fname = 'BIG'
  write (u) 156, hdate, 0.0, map_source, fname, units, desc, 1.0, 536870911, 1, 0, 156
  write (u) 28, 'SWCORNER', 1.0, 2.0, 3.0, 4.0, 6367.47, 28
  write (u) 4, 0, 4
  write (u) 2147483644, 1.0, 2.0
  close (u)

  ! A field cut inside its data record.
  open (newunit=u, file='cut_in_data.duv', form='unformatted', access='stream', status='replace')
  write (u) 4, 5, 4
  fname = 'CUT'
  write (u) 156, hdate, 0.0, map_source, fname, units, desc, 1.0, 2, 2, 0, 156
  write (u) 28, 'SWCORNER', 1.0, 2.0, 3.0, 4.0, 6367.47, 28
  write (u) 4, 0, 4
  write (u) 16, 1.0, 2.0
  close (u)
end program write_duv
